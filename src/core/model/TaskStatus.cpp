/*
 * Keeps every per-status fact in one table row: the stored text, the untranslated title and
 * whether the status counts as active. rawValue, isActive and title index the table directly by
 * the enum's integer value, while fromRawValue scans it by text.
 */
#include "TaskStatus.h"

namespace korvel {

namespace {
struct Entry
{
    TaskStatus status;
    QLatin1String text;
    const char *title; // UTF-8
    bool active;
};

// Rows must stay complete and in enum declaration order, because entry uses the enum value as the
// index: uncertain, value 4, has to be the fifth row.
const Entry entries[] = {
    {TaskStatus::ready, QLatin1String("ready"), "待处理", false},
    {TaskStatus::waiting, QLatin1String("waiting"), "等待中", true},
    {TaskStatus::uploading, QLatin1String("uploading"), "正在上传", true},
    {TaskStatus::submitting, QLatin1String("submitting"), "正在创建任务", true},
    {TaskStatus::uncertain, QLatin1String("uncertain"), "待确认任务状态", true},
    {TaskStatus::processing, QLatin1String("processing"), "正在放大", true},
    {TaskStatus::complete, QLatin1String("complete"), "已完成", false},
    {TaskStatus::failed, QLatin1String("failed"), "失败", false},
    {TaskStatus::interrupted, QLatin1String("interrupted"), "已中断", false},
    {TaskStatus::cancelled, QLatin1String("cancelled"), "已取消", false},
};

const Entry &entry(TaskStatus status)
{
    return entries[static_cast<int>(status)];
}
} // namespace

QString rawValue(TaskStatus status)
{
    return entry(status).text;
}

template<>
std::optional<TaskStatus> fromRawValue<TaskStatus>(QStringView text)
{
    for (const Entry &e : entries)
        if (text == e.text)
            return e.status;
    return std::nullopt;
}

template<>
const QList<TaskStatus> &allCases<TaskStatus>()
{
    static const QList<TaskStatus> cases = [] {
        QList<TaskStatus> list;
        for (const Entry &e : entries)
            list.append(e.status);
        return list;
    }();
    return cases;
}

bool isActive(TaskStatus status)
{
    return entry(status).active;
}

QString title(TaskStatus status)
{
    // Titles are kept as UTF-8 bytes and decoded on each call.
    return QString::fromUtf8(entry(status).title);
}

} // namespace korvel
