#pragma once

#include <QWidget>

namespace korvel {

// A thin determinate progress bar in the palette's colours (0 to 1).
class ProgressTrack : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressTrack(int width, QWidget *parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);

    QSize sizeHint() const override { return QSize(m_width, 6); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_width;
    double m_value = 0;
};

} // namespace korvel
