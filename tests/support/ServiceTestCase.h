#pragma once

#include "FakeService.h"
#include "foundation/Clock.h"
#include "service/API.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace korvel::test {

// Lets every exchange of `api` that is still in flight end (stalled ones are
// let go), so that no coroutine awaiting one is left suspended when the test
// tears down what it would resume into. Call while those owners still exist.
void settleExchanges(FakeService &fake, API &api);

// The shared set-up of tests that talk to the fake service: one fake for the
// whole test program, and a fresh API on a manual clock for every test function.
class ServiceTestCase : public QObject
{
    Q_OBJECT

protected:
    // From initTestCase(): points the service addresses at the fake and installs it.
    void startFakeService();
    // From init(): forgets every route and logged request and makes a new API.
    // With `stallTimeout`, a request the fake leaves unanswered times out by
    // moving m_clock on that far, never by waiting.
    void resetService(std::optional<std::chrono::milliseconds> stallTimeout = std::nullopt);

    std::unique_ptr<FakeService> m_fake;
    ManualClock m_clock;
    std::unique_ptr<API> m_api;
};

} // namespace korvel::test
