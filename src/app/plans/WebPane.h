#pragma once

#include <QPointer>
#include <QWidget>

namespace korvel {

class BusySpinner;
class ThemedLabel;

// The area of a web window: the web view filling it and, over the view, a
// state of the page that the view itself would leave blank (loading, or why
// nothing is shown).
class WebPane : public QWidget
{
    Q_OBJECT

public:
    explicit WebPane(QWidget *parent = nullptr);

    void setView(QWidget *view);
    // A spinner with `text` (a source text, translated here) over the view;
    // an empty text removes it.
    void showLoading(const QString &text);
    // A message (a source text) over the view in place of the spinner; an
    // empty text removes it.
    void showMessage(const QString &text);
    bool loadingShown() const;
    // The text over the view, translated; empty when none is shown.
    QString shownText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    QPointer<QWidget> m_view;
    QWidget *m_overlay;
    BusySpinner *m_spinner;
    ThemedLabel *m_text;
};

} // namespace korvel
