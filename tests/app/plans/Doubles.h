#pragma once

// Stand-ins for the window's other features, as the plans feature sees them
// through AppContext. They record what they are asked to do.

#include "FeatureDoubles.h"
#include "shell/Features.h"
#include "toolkit/DocumentStack.h"

#include <QCoroTask>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvel::test {

// The main window: renders the current page's renderer into a document stack.
class PagesDouble : public IdlePages
{
public:
    explicit PagesDouble(AppState &state) : m_state(state) {}

    QWidget *window() const override { return m_window.get(); }
    void render() override
    {
        ++renders;
        if (!m_window)
            return;
        delete m_scroll;
        m_scroll = new QScrollArea(m_window.get());
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        stack = new DocumentStack;
        stack->setAlignment(StackView::Alignment::fill);
        stack->setContentInsets(QMargins(24, 24, 24, 24));
        if (PageRenderer *renderer = renderers.value(m_state.page))
            renderer->render(stack, m_scroll);
        m_scroll->setWidget(stack);
        m_scroll->setGeometry(m_window->rect());
        m_scroll->show();
    }
    void show(const QString &page) override
    {
        shown << page;
        m_state.page = page;
        render();
    }

    // Makes the window that pages render into.
    void makeWindow(QSize size)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
    }

    QHash<QString, PageRenderer *> renderers;
    QStringList shown;
    int renders = 0;
    QPointer<DocumentStack> stack;

private:
    AppState &m_state;
    std::unique_ptr<QWidget> m_window;
    QPointer<QScrollArea> m_scroll;
};

// The modal host: keeps the shown view in a card of its own; every close
// ends the purchase, as the real host does.
class ModalDouble : public Modal
{
public:
    explicit ModalDouble(AppContext &context) : m_context(context) {}
    ~ModalDouble() override { delete m_card.data(); }

    void showModal(QWidget *view, int width) override
    {
        closeModal(false);
        m_card = new QWidget;
        m_card->setObjectName(QStringLiteral("modal-card"));
        auto *layout = new QVBoxLayout(m_card);
        layout->setContentsMargins(28, 24, 28, 24);
        layout->addWidget(view);
        layout->addStretch(1);
        m_card->resize(width, 420);
        m_view = view;
        ++shows;
    }
    void closeModal(bool) override
    {
        if (m_context.purchases)
            m_context.purchases->closePurchase();
        if (!m_card)
            return;
        ++closes;
        m_card->deleteLater();
        m_card = nullptr;
        m_view = nullptr;
    }
    bool isOpen() const override { return m_card != nullptr; }
    QWidget *modalView() const override { return m_view; }
    QCoro::Task<bool> confirm(QString, QString, QString) override { co_return true; }

    QWidget *card() const { return m_card; }
    int shows = 0;
    int closes = 0;

private:
    AppContext &m_context;
    QPointer<QWidget> m_card;
    QPointer<QWidget> m_view;
};

class AccountDouble : public IdleAccount
{
public:
    // A synchronisation runs from syncAccount() until endSync().
    void syncAccount() override
    {
        ++syncs;
        syncRunning = true;
    }
    void whenSynchronised(std::function<void()> done) override
    {
        if (syncRunning)
            waiting.push_back(std::move(done));
        else
            done();
    }
    void endSync()
    {
        syncRunning = false;
        for (const std::function<void()> &done : std::exchange(waiting, {}))
            done();
    }
    bool syncRunning = false;
    std::vector<std::function<void()>> waiting;
    void showEngineDownload(std::function<void()> then) override
    {
        if (then)
            then();
    }
    int syncs = 0;
};

// Answers the save chooser with a scripted path (nothing: cancelled).
class DialogsDouble : public IdleFileDialogs
{
public:
    QCoro::Task<std::optional<QString>> chooseSaveFile(QWidget *, QString proposedPath, QString suffix) override
    {
        proposed << proposedPath;
        suffixes << suffix;
        co_return saveAnswer;
    }
    std::optional<QString> saveAnswer;
    QStringList proposed;
    QStringList suffixes;
};

} // namespace korvel::test
