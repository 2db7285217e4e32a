#pragma once

#include <QComboBox>

#include <functional>

namespace korvel {

// A pop-up list that reports the index the user chooses. The closed box is
// drawn in the theme's colours; the open list follows the application palette.
// The wheel changes the choice only while the picker has keyboard focus.
class Picker : public QComboBox
{
    Q_OBJECT

public:
    // Items are source strings translated for display when `localize` is set
    // (language names are passed as they are).
    Picker(const QStringList &items, int selected, bool localize, std::function<void(int)> handler,
           QWidget *parent = nullptr);

    void showPopup() override;
    // Commits the list's selected item when assistive technology chose it.
    void commitSelectedItem();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    std::function<void(int)> m_handler;
};

} // namespace korvel
