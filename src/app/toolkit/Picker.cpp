#include "Picker.h"

#include "UIFont.h"
#include "i18n/Localization.h"

namespace korvel {

Picker::Picker(const QStringList &items, int selected, bool localize, std::function<void(int)> handler, QWidget *parent)
    : QComboBox(parent), m_handler(std::move(handler))
{
    for (const QString &item : items)
        addItem(localize ? L(item) : item);
    setCurrentIndex(selected);
    setFont(UIFont::system(12));
    setFixedWidth(190);
    // Only a choice by the user reports; setting the index from code does not.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (m_handler)
            m_handler(index);
    });
}

} // namespace korvel
