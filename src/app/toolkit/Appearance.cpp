/*
 * Keeps one resolved light-or-dark answer, taken from the chosen mode or from the desktop's
 * preference, and pushes it into the application palette. The constructor records the current
 * answer and subscribes to DesktopSettings so that desktop changes reach refresh; setMode reaches
 * refresh from the user's side. refresh acts only when the resolved answer flips: it rebuilds the
 * palette, emits changed, then asks every widget to repaint.
 */
#include "Appearance.h"

#include "DesktopSettings.h"
#include "UITheme.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace korvel {

Appearance &Appearance::instance()
{
    // Created on first use and never deleted, so it outlives every widget still connected to it.
    static Appearance *appearance = new Appearance;
    return *appearance;
}

Appearance::Appearance()
{
    m_dark = isDark();
    connect(&DesktopSettings::instance(), &DesktopSettings::prefersDarkChanged, this, &Appearance::refresh);
    applyApplicationPalette();
}

void Appearance::applyApplicationPalette()
{
    // With only a QCoreApplication there is no widget palette to set, so nothing is done.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Qt's own widgets (pop-up lists, menus, scroll areas, tool tips) draw from
    // the application palette; give it the theme's colours for this appearance.
    const bool dark = m_dark;
    QPalette p = QApplication::palette();
    const auto set = [&](QPalette::ColorRole role, const ThemeColor &color) {
        p.setColor(QPalette::All, role, color.resolve(dark));
    };
    set(QPalette::Window, UITheme::background());
    set(QPalette::WindowText, UITheme::text());
    set(QPalette::Base, UITheme::background());
    set(QPalette::AlternateBase, UITheme::surface());
    set(QPalette::Text, UITheme::text());
    set(QPalette::Button, UITheme::background());
    set(QPalette::ButtonText, UITheme::text());
    set(QPalette::PlaceholderText, UITheme::muted());
    set(QPalette::ToolTipBase, UITheme::surface());
    set(QPalette::ToolTipText, UITheme::text());
    set(QPalette::Highlight, UITheme::selected());
    set(QPalette::HighlightedText, UITheme::text());
    set(QPalette::Light, UITheme::line());
    set(QPalette::Mid, UITheme::line());
    set(QPalette::Midlight, UITheme::line());
    set(QPalette::Dark, UITheme::muted());
    // Disabled text in all three text roles uses the muted colour instead of the normal text
    // colour.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, UITheme::muted().resolve(dark));
    QApplication::setPalette(p);
}

bool Appearance::isDark() const
{
    switch (m_mode) {
    case Mode::light: return false;
    case Mode::dark: return true;
    case Mode::system: break;
    }
    // System mode defers to the desktop, which stays light until the portal reports otherwise.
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
    // Returning when nothing flipped means, for example, choosing dark while the desktop is
    // already dark sends no signal and repaints nothing.
    if (dark == m_dark)
        return;
    m_dark = dark;
    applyApplicationPalette();
    // Emitted after the palette is updated and before the repaint loop below.
    Q_EMIT changed();
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const auto widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets)
            widget->update();
    }
}

} // namespace korvel
