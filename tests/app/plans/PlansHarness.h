#pragma once

// One plans feature wired to doubles of the rest of the window, the real API
// (against the fake service), a manual clock and a temporary data root.

#include "Doubles.h"
#include "TestSupport.h"

#include "i18n/Localization.h"
#include "plans/PlansFeature.h"
#include "plans/PricePage.h"
#include "plans/PurchaseSheet.h"
#include "session/SessionGate.h"
#include "session/SessionStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace korvel::test {

struct PlansHarness
{
    PlansHarness(API &api, Clock &clock)
        : store(root.path()), context{api, root.path(), store, gate, clock, state}, pages(state), modal(context),
          feature(context)
    {
        useDoubles(context, pages, modal, notices, account, dialogs);
        context.purchases = &feature;
        for (const auto &[id, renderer] : feature.pages())
            pages.renderers.insert(id, renderer);
    }

    QString cacheFile() { return feature.pricePage().cacheFile(); }
    void signIn(const QString &username = QStringLiteral("alice"))
    {
        Account account;
        account.username = username;
        state.account = account;
    }

    QTemporaryDir root;
    AppState state;
    SessionGate gate;
    FileSessionStore store;
    AppContext context;
    PagesDouble pages;
    ModalDouble modal;
    RecordingNotices notices;
    AccountDouble account;
    DialogsDouble dialogs;
    PlansFeature feature;
};

// The comparison document the pages are built from (Chinese and English blocks).
inline QJsonObject catalogDocument()
{
    return QJsonDocument::fromJson(readFile(sourcePath(QStringLiteral("tests/app/plans/fixtures/price-catalog.json"))))
        .object();
}

} // namespace korvel::test
