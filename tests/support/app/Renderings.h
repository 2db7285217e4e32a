#pragma once

#include <QColor>
#include <QImage>
#include <QString>

class QWidget;

namespace korvel {
class Clock;
}

namespace korvel::test {

// What the tests that draw pages and controls into PNGs (build/renderings/)
// have in common: a fixed look of the process, the appearance and language
// rows they run through, how a widget is grabbed and where the picture goes.

// The folder the pictures go to (made if missing).
QString renderingsFolder();

// Once per test program: motion on `clock`, stepped by hand and reduced, and a
// fixed font, so two runs draw the same pixels. False when the folder cannot be made.
bool prepareRenderings(Clock &clock);

// Back to the system appearance and Chinese for whatever runs after.
void restoreLook();

// The data columns `dark` (bool) and `language` (QString) with the rows light,
// dark, light-ar and dark-ar; `english` adds light-en after dark.
void addLookRows(bool english = false);
// The appearance and language of a row.
void applyLook(bool dark, const QString &language);

// The widget as drawn once it is shown and posted work (deletions too) has
// run; null when it never came on screen.
QImage grabShown(QWidget *widget);

// Writes <folder>/<name>-<data tag>.png.
bool saveRendering(const QImage &image, const QString &name);

// Whether each channel differs by at most `tolerance`.
bool colorsNear(const QColor &a, const QColor &b, int tolerance);

} // namespace korvel::test
