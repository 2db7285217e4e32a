#pragma once

#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace korvel {

// The desktop's appearance and motion preferences, read from the freedesktop
// settings portal (org.freedesktop.portal.Settings) and followed while the
// program runs. Until the portal answers, and when there is no portal, the
// desktop counts as light with motion on. Reads are asynchronous so that a slow
// or missing session bus never stalls the interface.
class DesktopSettings : public QObject
{
    Q_OBJECT

public:
    static DesktopSettings &instance();

    bool prefersDark() const;
    bool reduceMotion() const;

    // Fixes a value whatever the desktop says (tests, and a forced setting);
    // std::nullopt returns to following the desktop.
    void overridePrefersDark(std::optional<bool> dark);
    void overrideReduceMotion(std::optional<bool> reduce);

    // Interpretation of the portal's values, public so it can be checked.
    // color-scheme: 1 means "prefer dark"; 0 (no preference), 2 (prefer light)
    // and anything else mean light.
    static bool isDarkScheme(const QVariant &colorScheme);

Q_SIGNALS:
    void prefersDarkChanged();
    void reduceMotionChanged();

private Q_SLOTS:
    void settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    DesktopSettings();
    void read(const QString &nameSpace, const QString &key, bool fallbackToOldRead = true);
    void apply(const QString &nameSpace, const QString &key, const QVariant &value);
    void setDesktopDark(bool dark);
    void refreshMotion();

    bool m_desktopDark = false;
    std::optional<bool> m_freedesktopReducedMotion;
    std::optional<bool> m_gnomeAnimations;
    bool m_desktopReduce = false;
    std::optional<bool> m_darkOverride;
    std::optional<bool> m_reduceOverride;
};

} // namespace korvel
