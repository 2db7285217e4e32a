#pragma once

#include "shell/Features.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace korvel {

class Library;
class LocalEngine;
namespace ImageFiles {
struct Wholeness;
}

// Small helpers every scheduler class uses, so that the rules behind them
// (no re-render under an open dialog, task errors through the rows' owner)
// live in one place.
namespace schedulerSupport {

bool modalOpen(const AppContext &context);
// Rebuilds the page unless a dialog is open: an open dialog is never rebuilt away.
void renderUnlessModal(AppContext &context);
// Rebuilds the page only while the main window exists.
void renderIfWindow(AppContext &context);
void refreshTaskRows(AppContext &context);
void taskError(AppContext &context, const QString &id, const QString &message, Library &library);
// The window choosers open over (null before the window exists).
QWidget *dialogParent(AppContext &context);
// Asks for a folder to save into; none when cancelled or without choosers.
QCoro::Task<std::optional<QString>> chooseFolder(AppContext &context);
void toast(AppContext &context, const QString &message, PageNotice::Kind kind = PageNotice::Kind::error);
// The engine the window made, or null before the window offers one.
std::shared_ptr<LocalEngine> engine(AppContext &context);
bool engineAvailable(AppContext &context);
bool localEngineSupported(const AppContext &context);
// A follow-up failure's text: the catalog pattern ("保存失败：{0}") with the
// error's message in place, so the stored text translates as a whole.
QString compose(const QString &pattern, const QString &message);
// The message of an error as the user sees it.
QString describe(std::exception_ptr error);
bool isCancellation(std::exception_ptr error);
// ImageFiles::looksWhole on the flush pool: the look goes through an image to
// its end (all of a large JPEG), a wait for the disk the main thread never
// makes. Not a coroutine itself, so the work is in the pool before anything
// suspends.
QCoro::Task<ImageFiles::Wholeness> lookInBackground(const QString &path);
// Throws, before a task's source is uploaded or handed to the engine, when it
// must not be: a copy of our own (what import made of another format) that is
// empty or cut short, or an empty file. A file that cannot be looked at is
// left to the upload or the engine, which meet it with their own errors.
QCoro::Task<void> checkSource(AppContext &context, ImageTask task);

} // namespace schedulerSupport
} // namespace korvel
