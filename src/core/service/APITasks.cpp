#include "API.h"

#include "foundation/CompactJson.h"
#include "foundation/Files.h"
#include "foundation/Flushes.h"
#include "foundation/FileNames.h"
#include "foundation/Json.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace korvel {

// Kept out of the coroutines below: GCC 12 cannot place QStringLiteral's
// static arrays in a coroutine frame.
namespace {
QString freePath()
{
    return QStringLiteral("free");
}

FormFields idFields(const QStringList &serverIDs, bool refresh)
{
    FormFields fields{{QStringLiteral("fids"), QString::fromUtf8(compactJson::stringArray(serverIDs))}};
    if (refresh)
        fields.insert(QStringLiteral("refresh"), QStringLiteral("1"));
    return fields;
}

// The "filename" the signing asks for: the task's name without its extension,
// with the extension of the file actually uploaded.
FormFields signingFields(const ImageTask &task, const std::optional<QString> &storage)
{
    const QString extension = filenames::extension(filenames::lastComponent(task.source.path())).toLower();
    const QString stem = filenames::deletingExtension(filenames::lastComponent(task.name));
    FormFields fields{
        {QStringLiteral("filename"), stem + QLatin1Char('.') + extension},
        {QStringLiteral("filetype"), API::imageType(extension)},
    };
    if (storage)
        fields.insert(QStringLiteral("storage"), *storage);
    return fields;
}

UploadSignature signature(const QJsonObject &answer)
{
    const std::optional<QString> url = lenient::text(answer.value(QLatin1String("url")));
    const std::optional<QString> fileURL = lenient::text(answer.value(QLatin1String("fileurl")));
    const std::optional<QString> storage = lenient::text(answer.value(QLatin1String("storage")));
    if (!url || !fileURL || !storage)
        throw KorvelError(QStringLiteral("上传签名响应不完整"));
    UploadSignature result;
    result.url = API::safeRemoteURL(*url);
    result.input = API::safeRemoteURL(*fileURL);
    result.storage = *storage;
    return result;
}

QString taskID(const QJsonObject &answer)
{
    const std::optional<QString> id = lenient::text(answer.value(QLatin1String("info")));
    if (!id || id->isEmpty())
        throw KorvelError(QStringLiteral("任务响应缺少编号，请在放大记录中核对"));
    return *id;
}

// Every member but "status" whose value is an array of at least a state word
// and an address; a malformed member is skipped, never a failure. A finished
// task reported without its address element is finished all the same, like
// one whose address is empty: skipping it would leave the task waiting for an
// address the service never sends.
QHash<QString, RemoteState> remoteStates(const QJsonObject &answer)
{
    QHash<QString, RemoteState> states;
    for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
        if (it.key() == QLatin1String("status") || !it.value().isArray())
            continue;
        const QJsonArray entry = it.value().toArray();
        if (entry.size() == 1 && entry.at(0) == QJsonValue(QStringLiteral("success"))) {
            states.insert(it.key(), RemoteState{TaskStatus::complete, std::nullopt});
            continue;
        }
        if (entry.size() < 2)
            continue;
        RemoteState state;
        state.status = API::status(lenient::text(entry.at(0)).value_or(QStringLiteral("error")));
        if (const std::optional<QString> output = lenient::text(entry.at(1))) {
            try {
                state.output = API::safeRemoteURL(*output);
            } catch (const KorvelError &) {
            }
        }
        states.insert(it.key(), state);
    }
    return states;
}

void checkDeleted(const QJsonObject &answer)
{
    if (answer.value(QLatin1String("status")) != QJsonValue(QStringLiteral("ok")))
        throw KorvelError(QStringLiteral("服务器响应格式无效"));
}

QString localPath(const QUrl &file, const char *what)
{
    if (!file.isLocalFile())
        throw FileSystemError(QString::fromUtf8(what), file.toString(), EINVAL);
    return file.toLocalFile();
}

[[noreturn]] void uploadFailed()
{
    throw KorvelError(QStringLiteral("上传图片失败"));
}

StorageTransfer uploadTransfer(const QUrl &file, const UploadSignature &signature)
{
    const QString path = localPath(file, "无法读取文件");
    // No image is empty: an empty body would only have the service enlarge
    // something that is not the user's picture.
    if (QFileInfo info(path); info.isFile() && info.size() == 0)
        uploadFailed();
    StorageTransfer transfer;
    transfer.url = API::safeRemoteURL(signature.url.toString(QUrl::FullyEncoded));
    transfer.method = "PUT";
    transfer.headers.append({"Content-Type", API::imageType(filenames::extension(filenames::lastComponent(path)).toLower()).toUtf8()});
    transfer.bodyFile = path;
    return transfer;
}

[[noreturn]] void downloadFailed()
{
    throw KorvelError(QStringLiteral("结果已到期或下载失败"));
}

// A hidden name beside the destination, so the final move stays on one file
// system and an interrupted download is never mistaken for a result.
QString temporaryBeside(const QString &destination)
{
    return files::newReplacement(destination, QStringLiteral(".download"));
}

void refuseExisting(const QString &destination)
{
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
        throw FileSystemError(QStringLiteral("无法写入文件"), destination, EEXIST);
}
} // namespace

TaskStatus API::status(const QString &word)
{
    if (word == QLatin1String("new"))
        return TaskStatus::waiting;
    if (word == QLatin1String("process"))
        return TaskStatus::processing;
    if (word == QLatin1String("success"))
        return TaskStatus::complete;
    return TaskStatus::failed;
}

QString API::imageType(const QString &extension)
{
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    return QStringLiteral("image/png");
}

QByteArray API::taskDescription(const ImageTask &task, const QUrl &input, const QString &storage)
{
    const Parameters &p = task.parameters;
    return compactJson::object({
        {QStringLiteral("x2"), compactJson::integer(p.passes())},
        {QStringLiteral("style"), compactJson::string(p.style() == ImageStyle::art ? QStringLiteral("art")
                                                                                   : QStringLiteral("photo"))},
        {QStringLiteral("noise"), compactJson::integer(p.noise())},
        {QStringLiteral("file_name"), compactJson::string(task.name)},
        {QStringLiteral("files_size"), compactJson::integer(task.bytes)},
        {QStringLiteral("file_width"), compactJson::integer(task.width)},
        {QStringLiteral("file_height"), compactJson::integer(task.height)},
        {QStringLiteral("input"), compactJson::string(input.toString(QUrl::FullyEncoded))},
        {QStringLiteral("storage"), compactJson::string(storage)},
    });
}

QCoro::Task<UploadSignature> API::signUpload(ImageTask task, std::optional<QString> storage)
{
    const QJsonObject answer = co_await request(QString::fromLatin1("api/sign_upload"), QString::fromLatin1("POST"),
                                                signingFields(task, storage), true);
    co_return signature(answer);
}

QCoro::Task<void> API::upload(QUrl file, UploadSignature signature)
{
    const HttpResponse response = co_await storageTransfer(uploadTransfer(file, signature));
    if (!response.isSuccess())
        uploadFailed();
}

QCoro::Task<QString> API::createTask(ImageTask task, QUrl input, QString storage)
{
    FormFields fields;
    fields.insert(QString::fromLatin1("conf"), QString::fromUtf8(taskDescription(task, input, storage)));
    const QJsonObject answer = co_await request(QString::fromLatin1("task"), QString::fromLatin1("POST"), fields, false);
    co_return taskID(answer);
}

QCoro::Task<QHash<QString, RemoteState>> API::poll(QStringList serverIDs)
{
    const QJsonObject answer = co_await request(freePath(), QString::fromLatin1("GET"), idFields(serverIDs, true), true);
    co_return remoteStates(answer);
}

QCoro::Task<void> API::retry(QStringList serverIDs)
{
    co_await request(QString::fromLatin1("retry"), QString::fromLatin1("GET"), idFields(serverIDs, false), false);
}

QCoro::Task<void> API::deleteHistory(QStringList serverIDs)
{
    const QJsonObject answer =
        co_await request(freePath(), QString::fromLatin1("DELETE"), idFields(serverIDs, false), false);
    checkDeleted(answer);
}

QCoro::Task<void> API::download(QUrl remote, QUrl destination)
{
    const QString target = localPath(destination, "无法写入文件");
    StorageTransfer transfer;
    transfer.url = safeRemoteURL(remote.toString(QUrl::FullyEncoded));
    // Refused before the transfer: callers pass a new name, and an existing
    // file must never be replaced by a download.
    refuseExisting(target);
    transfer.downloadFile = temporaryBeside(target);

    std::exception_ptr failure;
    bool moved = false;
    try {
        const HttpResponse response = co_await storageTransfer(transfer);
        if (!response.isSuccess() || !response.savedToFile)
            downloadFailed();
        // The result's data is on disk before it takes its name, and the name
        // before the caller records it: after a power cut a result the
        // library names is whole, never an empty file under the final name.
        co_await files::flushFileInBackground(transfer.downloadFile);
        files::moveWithoutReplacing(transfer.downloadFile, target);
        moved = true;
        co_await files::flushFolderInBackground(QFileInfo(target).absolutePath());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A new name of the caller's: nobody records it when this throws.
        files::removeQuietly(moved ? target : transfer.downloadFile);
        std::rethrow_exception(failure);
    }
}

} // namespace korvel
