#pragma once

#include <QLayout>
#include <QMargins>

#include <vector>

namespace korvel {

// Holds widgets each pinned to all four edges of the container at its own
// insets. The container's size hint is the largest child hint plus insets,
// so a container sizes itself around what is pinned into it.
class PinLayout : public QLayout
{
public:
    explicit PinLayout(QWidget *container);
    ~PinLayout() override;

    void addPinned(QWidget *widget, const QMargins &insets);

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

private:
    struct Entry
    {
        QLayoutItem *item;
        QMargins insets;
    };
    std::vector<Entry> m_items;
};

} // namespace korvel
