#include "Appearance.h"

#include "DesktopSettings.h"

#include <QApplication>
#include <QWidget>

namespace korvel {

Appearance &Appearance::instance()
{
    static Appearance *appearance = new Appearance;
    return *appearance;
}

Appearance::Appearance()
{
    m_dark = isDark();
    connect(&DesktopSettings::instance(), &DesktopSettings::prefersDarkChanged, this, &Appearance::refresh);
}

bool Appearance::isDark() const
{
    switch (m_mode) {
    case Mode::light: return false;
    case Mode::dark: return true;
    case Mode::system: break;
    }
    return DesktopSettings::instance().prefersDark();
}

void Appearance::setMode(Mode mode)
{
    m_mode = mode;
    refresh();
}

void Appearance::refresh()
{
    const bool dark = isDark();
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const auto widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets)
            widget->update();
    }
}

} // namespace korvel
