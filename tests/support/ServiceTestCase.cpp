#include "ServiceTestCase.h"

namespace korvel::test {

void ServiceTestCase::startFakeService()
{
    FakeService::configureEnvironment();
    m_fake = std::make_unique<FakeService>();
    m_fake->install();
}

void ServiceTestCase::resetService(std::optional<std::chrono::milliseconds> stallTimeout)
{
    m_fake->reset();
    m_api = std::make_unique<API>(API::primary(), m_clock);
    if (stallTimeout)
        m_fake->advanceClockOnStall(&m_clock, *stallTimeout);
}

} // namespace korvel::test
