/*
 * Declares the spinner: a fixed square of the given diameter whose timer advances the painted
 * phase, with a count of real starts and a theme colour resolved at each paint.
 */
#pragma once

#include "ThemeColor.h"

#include <QTimer>
#include <QWidget>

namespace korvel {

// A small spinning indicator (twelve fading spokes), hidden while stopped.
class BusySpinner : public QWidget
{
    Q_OBJECT

public:
    explicit BusySpinner(QWidget *parent = nullptr, int diameter = 16);

    void start();
    void stop();
    bool isSpinning() const { return m_timer.isActive(); }
    int startCount() const { return m_starts; }
    void setColor(const ThemeColor &color);

    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_diameter;
    int m_phase = 0;
    int m_starts = 0;
    QTimer m_timer;
    ThemeColor m_color;
};

} // namespace korvel
