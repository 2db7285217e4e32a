#pragma once

#include <QObject>

namespace korvel {

// The appearance the interface draws in: the user's choice of light, dark or
// "follow the system". Every toolkit widget resolves its colour pairs against
// it while painting; a change repaints every widget of the application and
// tells widgets that hold colours outside painting (labels, text fields) to
// re-apply them, so no page code runs.
class Appearance : public QObject
{
    Q_OBJECT

public:
    enum class Mode { system, light, dark };

    static Appearance &instance();

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    bool isDark() const;

Q_SIGNALS:
    // After the resolved appearance changed and every widget was asked to repaint.
    void changed();

private:
    Appearance();
    void refresh();
    void applyApplicationPalette();

    Mode m_mode = Mode::system;
    bool m_dark = false;
};

} // namespace korvel
