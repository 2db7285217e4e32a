#pragma once

#include "shell/Features.h"

#include <QCoroTask>
#include <QObject>

namespace korvel {

class ResultSaver;
class TaskQueue;

// Turns automatic saving on (always asking for the folder first) or off,
// holding an operation token so no account change happens while the folder
// chooser is open.
class AutosaveSwitch : public QObject
{
    Q_OBJECT

public:
    AutosaveSwitch(AppContext &context, TaskQueue &queue, ResultSaver &saver);

    void setAutosave(bool on);

Q_SIGNALS:
    void settled();

private:
    QCoro::Task<void> chooseFolder(std::shared_ptr<Library> library, QString token);

    AppContext &m_context;
    TaskQueue &m_queue;
    ResultSaver &m_saver;
};

} // namespace korvel
