/*
 * Follows three desktop preferences through the session bus settings portal: the colour scheme,
 * freedesktop's reduced motion and GNOME's animation switch. The constructor subscribes to
 * SettingChanged and sends one asynchronous read per key; both replies and change signals pass
 * through apply, which sorts them by namespace and key. Darkness and motion each combine a desktop
 * value with an optional override, and their signals fire only when the combined answer changes.
 * Without a session bus nothing is read, and the defaults stay: light, with motion on.
 */
#include "DesktopSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace korvel {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString reducedMotionKey = QStringLiteral("reduced-motion");
const QString animationsKey = QStringLiteral("enable-animations");

// The old Read call wraps the value in one more variant than ReadOne does.
QVariant unwrap(QVariant value)
{
    // Loops rather than unwrapping once, so a value wrapped twice by Read and once by ReadOne or
    // the change signal comes out the same.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}
} // namespace

DesktopSettings &DesktopSettings::instance()
{
    static DesktopSettings *settings = new DesktopSettings;
    return *settings;
}

DesktopSettings::DesktopSettings()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribing before reading means a change made while the reads are pending still arrives.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(appearanceNamespace, colorSchemeKey);
    read(appearanceNamespace, reducedMotionKey);
    read(gnomeInterfaceNamespace, animationsKey);
}

void DesktopSettings::read(const QString &nameSpace, const QString &key, bool fallbackToOldRead)
{
    // The first try has the flag true and calls ReadOne; the retry passes false, which selects
    // Read and allows no further retry.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       fallbackToOldRead ? QStringLiteral("ReadOne")
                                                                         : QStringLiteral("Read"));
    call << nameSpace << key;
    // The reply may take up to 3000 ms; the watcher is parented to this object and is also freed
    // with deleteLater once it finishes.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, nameSpace, key, fallbackToOldRead](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusMessage reply = w->reply();
                // Any other error leaves the current value in place, so a failing portal keeps the
                // defaults.
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                    apply(nameSpace, key, unwrap(reply.arguments().constFirst()));
                } else if (fallbackToOldRead && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
                    // Portals before version 2 only have Read.
                    read(nameSpace, key, false);
                }
            });
}

void DesktopSettings::settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    apply(nameSpace, key, unwrap(value.variant()));
}

bool DesktopSettings::isDarkScheme(const QVariant &colorScheme)
{
    bool ok = false;
    const uint value = colorScheme.toUInt(&ok);
    // A value that does not convert to an unsigned number counts as light, the same as 0 or 2.
    return ok && value == 1;
}

void DesktopSettings::apply(const QString &nameSpace, const QString &key, const QVariant &value)
{
    if (nameSpace == appearanceNamespace && key == colorSchemeKey) {
        setDesktopDark(isDarkScheme(value));
    } else if (nameSpace == appearanceNamespace && key == reducedMotionKey) {
        bool ok = false;
        const uint v = value.toUInt(&ok);
        // An unconvertible value clears the freedesktop answer, handing the decision back to the
        // GNOME switch.
        m_freedesktopReducedMotion = ok ? std::optional<bool>(v == 1) : std::nullopt;
        refreshMotion();
    } else if (nameSpace == gnomeInterfaceNamespace && key == animationsKey) {
        // Only a real boolean counts; any other type clears the GNOME answer.
        m_gnomeAnimations = value.metaType() == QMetaType::fromType<bool>() ? std::optional<bool>(value.toBool())
                                                                            : std::nullopt;
        refreshMotion();
    }
}

void DesktopSettings::setDesktopDark(bool dark)
{
    // Comparing the combined value before and after means a desktop change hidden by an override
    // emits nothing.
    const bool before = prefersDark();
    m_desktopDark = dark;
    if (prefersDark() != before)
        Q_EMIT prefersDarkChanged();
}

void DesktopSettings::refreshMotion()
{
    const bool before = reduceMotion();
    // The freedesktop key is the newer, desktop-neutral one: it decides where
    // present; GNOME's animation switch stands in where it is not.
    if (m_freedesktopReducedMotion)
        m_desktopReduce = *m_freedesktopReducedMotion;
    else if (m_gnomeAnimations)
        m_desktopReduce = !*m_gnomeAnimations;
    else
        m_desktopReduce = false;
    // Example: freedesktop reduced-motion 0 with GNOME animations off gives motion on, because the
    // freedesktop value is present and decides.
    if (reduceMotion() != before)
        Q_EMIT reduceMotionChanged();
}

// A set override wins; otherwise the desktop's value is used.
bool DesktopSettings::prefersDark() const { return m_darkOverride.value_or(m_desktopDark); }

bool DesktopSettings::reduceMotion() const { return m_reduceOverride.value_or(m_desktopReduce); }

// Setting the same override again, or one equal to the desktop value, emits nothing.
void DesktopSettings::overridePrefersDark(std::optional<bool> dark)
{
    const bool before = prefersDark();
    m_darkOverride = dark;
    if (prefersDark() != before)
        Q_EMIT prefersDarkChanged();
}

void DesktopSettings::overrideReduceMotion(std::optional<bool> reduce)
{
    const bool before = reduceMotion();
    m_reduceOverride = reduce;
    if (reduceMotion() != before)
        Q_EMIT reduceMotionChanged();
}

} // namespace korvel
