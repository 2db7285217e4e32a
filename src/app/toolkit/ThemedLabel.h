#pragma once

#include "ThemeColor.h"

#include <QLabel>

namespace korvel {

// A label that always shows its text as plain text (service messages, file
// and task names can hold anything), in a palette colour that follows the
// appearance. On one line it cuts the text at the tail when narrowed; with
// wrapping on it breaks between words without a line limit, and is never
// narrower than its widest word, so no word is broken inside.
class ThemedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ThemedLabel(const QString &text = {}, QWidget *parent = nullptr);

    ThemeColor color() const { return m_color; }
    void setColor(const ThemeColor &color);
    bool wraps() const { return wordWrap(); }
    void setWraps(bool wraps);
    // A wrapping label that ends its lines at spaces only: a short title in
    // Chinese or Japanese ("已完成") is one word and stays on one line, and
    // the label is never narrower than its widest such word.
    void setKeepsWordsWhole(bool whole);
    // On one line, a text wider than the label (a price of seven digits in a
    // narrow column) is drawn in a smaller size, down to `smallest` pixels,
    // rather than cut; 0 (the default) cuts it.
    void setShrinksToFit(int smallest) { m_smallest = smallest; update(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColor();
    // The wrapping measures of the text as drawn: on one line, and its widest word.
    struct Wrapping
    {
        QString text;
        QFont font;
        bool wordsWhole = false;
        int line = 0;
        int word = 0;
    };
    const Wrapping &wrapping() const;

    ThemeColor m_color;
    mutable Wrapping m_wrapping;
    int m_smallest = 0;
    bool m_wordsWhole = false;
};

} // namespace korvel
