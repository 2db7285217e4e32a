#include "Library.h"

#include "LibraryDocumentWriter.h"
#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Ids.h"
#include "foundation/Json.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvel {

namespace {
constexpr qint64 documentVersion = 1;

const QString &fileName()
{
    static const QString name = QStringLiteral("library.json");
    return name;
}

const QString &resultsFolderName()
{
    static const QString name = QStringLiteral("results");
    return name;
}

// Results are named by newResultURL(): a new upper-case UUID and ".png".
const QString &resultNamePattern()
{
    static const QString pattern = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png");
    return pattern;
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Equal URLs can still be written differently (QUrl ignores whether a file
// address had an empty host), so fall back to the text when they are not the
// same shared value.
bool sameUrl(const QUrl &a, const QUrl &b)
{
    if (const_cast<QUrl &>(a).data_ptr() == const_cast<QUrl &>(b).data_ptr())
        return true;
    return a == b && json::urlText(a) == json::urlText(b);
}

bool sameUrl(const std::optional<QUrl> &a, const std::optional<QUrl> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameUrl(*a, *b);
}

bool sameOutput(const std::optional<OutputSettings> &a, const std::optional<OutputSettings> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->format == b->format && a->dpi300 == b->dpi300 && sameBits(a->quality, b->quality));
}

// Whether two tasks serialize to the same text.
bool sameStoredForm(const ImageTask &a, const ImageTask &b)
{
    return a.id == b.id && a.name == b.name && a.width == b.width && a.height == b.height && a.bytes == b.bytes
           && a.parameters == b.parameters && a.status == b.status && a.origin == b.origin && a.serverID == b.serverID
           && a.autosaveEligible == b.autosaveEligible && sameBits(a.created.sinceReference, b.created.sinceReference)
           && a.inHome == b.inHome && a.hiddenHistory == b.hiddenHistory && a.error == b.error
           && sameOutput(a.output, b.output) && sameUrl(a.source, b.source) && sameUrl(a.result, b.result)
           && sameUrl(a.remoteResult, b.remoteResult) && sameUrl(a.savedURL, b.savedURL);
}

bool isLocalFile(const QUrl &url)
{
    return url.scheme() == QLatin1String("file");
}

void checkEncodable(const Preferences &preferences)
{
    // JSON has no NaN or infinity: such a value would be written as null and the
    // file could not be opened again.
    for (const std::optional<double> &value : {std::optional<double>(preferences.quality), preferences.windowWidth,
                                               preferences.windowHeight, preferences.lastUpdateCheck})
        if (value && !std::isfinite(*value))
            throw KorvelError(QStringLiteral("记录包含无效数值，无法保存"));
}
} // namespace

Library::Library(QString directory)
    : m_directory(std::move(directory)), m_journal(QDir(m_directory).filePath(fileName()))
{
    // A user's tasks are private to that user, as the session files are: the
    // folders made here are 0700 and every file written here 0600. A folder
    // that already exists keeps its permissions.
    files::makeFolders(m_directory, 0700);
    // Saves cut short by a crash or a kill leave their temporary copies here.
    files::removeStaleTemporaries(m_directory, QRegularExpression::escape(fileName()));
    const QString path = filePath();
    if (!files::exists(path))
        return;

    const QJsonObject document = json::parseObject(files::readAll(path));
    const json::ObjectReader reader(document);
    const qint64 version = reader.integer(QStringLiteral("version"));
    const QJsonArray taskArray = reader.array(QStringLiteral("tasks"));
    QList<ImageTask> tasks;
    tasks.reserve(taskArray.size());
    for (qsizetype i = 0; i < taskArray.size(); ++i) {
        const QString itemPath = QStringLiteral("tasks[%1]").arg(i);
        if (!taskArray.at(i).isObject())
            throw DecodingError(QStringLiteral("%1: expected object").arg(itemPath));
        tasks.append(ImageTask::fromJson(json::ObjectReader(taskArray.at(i).toObject(), itemPath)));
    }
    Preferences preferences = Preferences::fromJson(reader.nested(QStringLiteral("preferences")));
    const QStringList hidden =
        json::stringArray(reader.array(QStringLiteral("hiddenServerIDs")), QStringLiteral("hiddenServerIDs"));
    // Looked at only once the whole document decoded, so that a damaged document
    // reports the damage rather than its version.
    if (version != documentVersion)
        throw KorvelError(QStringLiteral("记录版本不兼容，请保留数据并更新客户端"));

    m_tasks = std::move(tasks);
    m_preferences = std::move(preferences);
    m_hiddenServerIDs = QSet<QString>(hidden.begin(), hidden.end());
    takeInJournal();
    repairAfterOpening();
    removeStrayResults();
}

void Library::takeInJournal()
{
    // Each record is the whole task as it was after a change: the last one of
    // a task is the task. The file itself stays as it is until the next save.
    const QList<ImageTask> journaled = m_journal.read();
    if (journaled.isEmpty())
        return;
    QHash<QString, qsizetype> positions;
    positions.reserve(m_tasks.size());
    for (qsizetype i = m_tasks.size() - 1; i >= 0; --i)
        positions.insert(m_tasks.at(i).id, i);
    for (const ImageTask &task : journaled) {
        const auto found = positions.constFind(task.id);
        if (found == positions.constEnd())
            continue;
        m_tasks[*found] = task;
        m_unsaved = true;
    }
}

void Library::removeStrayResults()
{
    // Nothing of this library writes into its results folder while it is being
    // opened: what a download, a conversion or a result that never reached
    // the file left there is removed. Only names we give are looked at.
    const QString folder = QDir(m_directory).filePath(resultsFolderName());
    if (!files::isDirectory(folder))
        return;
    files::removeStaleTemporaries(folder, resultNamePattern(), QStringLiteral(".download"));
    files::removeTemporaries(folder);
    // A result no task names is one whose task was never written with it (the
    // process ended first): it will be downloaded or made again if needed.
    QSet<QString> named;
    for (const ImageTask &task : std::as_const(m_tasks))
        if (task.result && task.result->isLocalFile())
            named.insert(QFileInfo(task.result->toLocalFile()).fileName());
    static const QRegularExpression result(QStringLiteral("^%1$").arg(resultNamePattern()));
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::NoSymLinks)) {
        if (result.match(name).hasMatch() && !named.contains(name))
            files::removeQuietly(dir.filePath(name));
    }
}

void Library::repairAfterOpening()
{
    if (m_preferences.autosave && !m_preferences.outputDirectory)
        m_preferences.autosave = false;
    for (ImageTask &task : m_tasks)
        if (task.status == TaskStatus::complete && !task.savedURL && !task.autosaveEligible)
            task.autosaveEligible = false;
    fillOutputs();
    // Work that was active at the last exit without reaching the service cannot be
    // resumed. A submission whose answer never came may have created a service
    // task: it is marked for the user to check, never sent again.
    for (ImageTask &task : m_tasks) {
        if (!isActive(task.status) || task.serverID)
            continue;
        if (task.status == TaskStatus::uncertain)
            continue;
        if (task.origin == TaskOrigin::online && task.status == TaskStatus::submitting) {
            task.status = TaskStatus::uncertain;
            task.error = QStringLiteral("任务提交未确认，请核对网页记录。不会自动重发。");
        } else {
            task.status = TaskStatus::interrupted;
            task.error = QStringLiteral("上次处理已中断，可用原参数重试");
        }
    }
}

void Library::fillOutputs()
{
    const OutputSettings fallback = defaultOutputSettings();
    for (ImageTask &task : m_tasks) {
        if (!task.output)
            task.output = fallback;
        task.output->validate();
    }
}

QString Library::accountDirectory(const QString &root, const std::optional<QString> &username)
{
    const QString key = username ? QStringLiteral("account:") + username->toLower() : QStringLiteral("guest");
    return QDir(root).filePath(sha256Hex(key.toUtf8()));
}

QString Library::filePath() const
{
    return QDir(m_directory).filePath(fileName());
}

QByteArray Library::taskText(qsizetype index)
{
    const ImageTask &task = m_tasks.at(index);
    if (index < m_cachedTasks.size() && sameStoredForm(m_cachedTasks.at(index), task))
        return m_cachedTexts.at(index);
    // Tasks added, removed or moved shift the others: look the task up by id. The
    // snapshot found is compared in full, so a stale index only costs a rewrite.
    if (!m_cachedIndex) {
        m_cachedIndex.emplace();
        m_cachedIndex->reserve(m_cachedTasks.size());
        for (qsizetype i = m_cachedTasks.size() - 1; i >= 0; --i)
            m_cachedIndex->insert(m_cachedTasks.at(i).id, i);
    }
    const auto found = m_cachedIndex->constFind(task.id);
    if (found != m_cachedIndex->cend() && *found < m_cachedTasks.size() && sameStoredForm(m_cachedTasks.at(*found), task))
        return m_cachedTexts.at(*found);
    return LibraryDocumentWriter::taskText(task);
}

void Library::refreshTaskTexts()
{
    const qsizetype count = m_tasks.size();
    if (m_cachedTasks.size() == count) {
        // The common case: tasks changed in place. Only the snapshots that differ
        // are replaced, so the task list itself is never copied.
        for (qsizetype i = 0; i < count; ++i) {
            if (sameStoredForm(m_cachedTasks.at(i), m_tasks.at(i)))
                continue;
            m_cachedTexts[i] = taskText(i);
            m_cachedTasks[i] = m_tasks.at(i);
        }
        return;
    }
    QList<QByteArray> texts;
    texts.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        texts.append(taskText(i));
    m_cachedTasks = m_tasks;
    m_cachedTexts = std::move(texts);
    m_cachedIndex.reset();
}

void Library::save()
{
    fillOutputs();
    if (m_preferences.lastOutput)
        m_preferences.lastOutput->validate();
    checkEncodable(m_preferences);

    // The texts match the tasks whether or not the write below succeeds.
    refreshTaskTexts();
    QStringList hidden(m_hiddenServerIDs.begin(), m_hiddenServerIDs.end());
    hidden.sort();
    LibraryDocumentWriter::document(m_document, m_cachedTexts, m_preferences.toJson(), hidden);
    m_unsaved = true;
    try {
        files::writeAtomically(filePath(), m_document, files::Access::ownerOnly);
    } catch (const Error &) {
        ++m_failedSaves;
        throw;
    }
    m_unsaved = false;
    m_journal.discard();
}

QList<ImageTask> Library::home() const
{
    QList<ImageTask> result;
    for (const ImageTask &task : m_tasks)
        if (task.inHome)
            result.append(task);
    return result;
}

QList<ImageTask> Library::history() const
{
    QList<ImageTask> result;
    for (const ImageTask &task : m_tasks)
        if (!task.hiddenHistory && task.status != TaskStatus::ready)
            result.append(task);
    std::stable_sort(result.begin(), result.end(),
                     [](const ImageTask &a, const ImageTask &b) { return a.created > b.created; });
    return result;
}

OutputSettings Library::defaultOutputSettings() const
{
    if (m_preferences.lastOutput)
        return *m_preferences.lastOutput;
    return OutputSettings{m_preferences.format, m_preferences.quality, false};
}

OutputSettings Library::outputSettings(const ImageTask &task) const
{
    return task.output ? *task.output : defaultOutputSettings();
}

QList<ImageTask> Library::pendingAutosaves() const
{
    QList<ImageTask> result;
    for (const ImageTask &task : m_tasks)
        if (task.status == TaskStatus::complete && !task.savedURL && isLocalFile(task.source))
            result.append(task);
    return result;
}

QList<ImageTask> Library::autosaveQueue() const
{
    QList<ImageTask> result;
    for (const ImageTask &task : pendingAutosaves())
        if (task.autosaveEligible.value_or(true))
            result.append(task);
    return result;
}

QStringList Library::batchIDs(const QList<ImageTask> &tasks, const QString &startingAt)
{
    const auto start = std::find_if(tasks.begin(), tasks.end(),
                                    [&](const ImageTask &task) { return task.id == startingAt; });
    QStringList ids;
    for (auto it = start; it != tasks.end(); ++it)
        if (it->status == TaskStatus::ready)
            ids.append(it->id);
    return ids;
}

const ImageTask *Library::task(const QString &id) const
{
    for (const ImageTask &task : m_tasks)
        if (task.id == id)
            return &task;
    return nullptr;
}

void Library::update(const QString &id, const std::function<void(ImageTask &)> &change)
{
    for (ImageTask &task : m_tasks) {
        if (task.id == id) {
            change(task);
            save();
            return;
        }
    }
}

void Library::change(const QString &id, const std::function<void(ImageTask &)> &change)
{
    for (ImageTask &task : m_tasks) {
        if (task.id == id) {
            change(task);
            m_unsaved = true;
            return;
        }
    }
}

void Library::journal(const QString &id, const std::function<void(ImageTask &)> &change,
                      const std::optional<FileClaim> &claim)
{
    for (ImageTask &task : m_tasks) {
        if (task.id != id)
            continue;
        change(task);
        m_unsaved = true;
        try {
            m_journal.append(task, claim);
        } catch (const Error &) {
            save();
        }
        return;
    }
}

void Library::flush()
{
    if (m_unsaved)
        save();
}

void Library::merge(const QList<ImageTask> &incoming)
{
    // The first task holding each server id, as a linear search would find it:
    // a history of thousands of records must not cost a search per record.
    QHash<QString, qsizetype> byServerID;
    byServerID.reserve(m_tasks.size() + incoming.size());
    for (qsizetype i = 0; i < m_tasks.size(); ++i) {
        if (m_tasks[i].serverID && !byServerID.contains(*m_tasks[i].serverID))
            byServerID.insert(*m_tasks[i].serverID, i);
    }
    for (const ImageTask &remote : incoming) {
        if (!remote.serverID)
            continue;
        const auto found = byServerID.constFind(*remote.serverID);
        if (found == byServerID.constEnd()) {
            ImageTask added = remote;
            added.inHome = false;
            if (!added.output)
                added.output = defaultOutputSettings();
            added.autosaveEligible = false;
            byServerID.insert(*remote.serverID, m_tasks.size());
            m_tasks.append(std::move(added));
            continue;
        }
        ImageTask *stored = &m_tasks[*found];
        const TaskStatus before = stored->status;
        stored->status = remote.status;
        if (remote.remoteResult)
            stored->remoteResult = remote.remoteResult;
        stored->error = remote.error;
        // A source on this machine is where the image really is; the service's
        // copy of the input replaces only another service address.
        if (!isLocalFile(stored->source))
            stored->source = remote.source;
        if (before != TaskStatus::complete && remote.status == TaskStatus::complete)
            stored->autosaveEligible = m_preferences.autosave;
    }
    save();
}

void Library::clearHome()
{
    for (ImageTask &task : m_tasks)
        task.inHome = false;
    save();
}

void Library::transferReady(Library &giver)
{
    QList<ImageTask> ready;
    for (const ImageTask &task : giver.home())
        if (task.status == TaskStatus::ready)
            ready.append(task);

    QSet<QString> ids;
    for (const ImageTask &task : m_tasks)
        ids.insert(task.id);
    for (const ImageTask &task : ready) {
        if (ids.contains(task.id))
            continue;
        ids.insert(task.id);
        m_tasks.append(task);
    }
    save();

    QSet<QString> moved;
    for (const ImageTask &task : ready)
        moved.insert(task.id);
    for (ImageTask &task : giver.m_tasks)
        if (moved.contains(task.id))
            task.inHome = false;
    giver.save();
}

void Library::hideHistory(const QStringList &ids)
{
    const QSet<QString> wanted(ids.begin(), ids.end());
    for (ImageTask &task : m_tasks) {
        if (!wanted.contains(task.id))
            continue;
        task.hiddenHistory = true;
        if (task.serverID)
            m_hiddenServerIDs.insert(*task.serverID);
    }
    save();
}

QUrl Library::newResultURL(const QString &taskID)
{
    Q_UNUSED(taskID) // every call gives a new name, whatever the task
    const QString folder = QDir(m_directory).filePath(resultsFolderName());
    files::makeFolders(folder, 0700);
    return QUrl::fromLocalFile(QDir(folder).filePath(newUuidText() + QStringLiteral(".png")));
}

} // namespace korvel
