#pragma once

#include "ThemeColor.h"

#include <QWidget>

namespace korvel {

// Shows one symbol of the icon set, tinted, centred in its bounds at a given
// point size.
class SymbolImageView : public QWidget
{
    Q_OBJECT

public:
    SymbolImageView(const QString &symbol, const ThemeColor &tint, double pointSize, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    void setTint(const ThemeColor &tint);
    double pointSize() const { return m_pointSize; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    ThemeColor m_tint;
    double m_pointSize;
};

} // namespace korvel
