#include "ServiceTestCase.h"

#include "service/OneShotExchange.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace korvel::test {

void settleExchanges(FakeService &fake, API &api)
{
    // An answer may lead to the next request (a history page, a fail-over):
    // settled means no exchange and no transfer is left at all.
    const QDeadlineTimer deadline(10000);
    while ((!api.findChildren<OneShotExchange *>().isEmpty() || api.transfersInFlight() > 0) &&
           !deadline.hasExpired()) {
        fake.releaseStalled();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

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
