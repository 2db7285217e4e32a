#pragma once

#include <QWidget>

namespace korvel {

// The yes/no mark of a comparison table cell: an 18 × 18 disc with a white
// check mark or cross, announced as "支持" or "不支持".
class PriceStatus : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { yes, no };

    explicit PriceStatus(Kind kind, QWidget *parent = nullptr);
    Kind kind() const { return m_kind; }
    QSize sizeHint() const override { return QSize(18, 18); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Kind m_kind;
};

} // namespace korvel
