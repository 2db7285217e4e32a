#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace korvel {

// Keeps account changes (sign-in, sign-up, sign-out, deletion) apart from
// account-bound work. Every long operation holds a token for its whole run; a
// change starts only when no token is out and no work is active, and no token
// is handed out while it runs. Main thread only.
class SessionGate
{
public:
    std::optional<QString> beginOperation();
    void endOperation(const QString &token);

    bool beginChange(bool hasActiveWork);
    void endChange();

    bool changing() const { return m_changing; }
    // Account changes completed since launch; multi-step work compares it to
    // notice a change that happened while it waited.
    qint64 generation() const { return m_generation; }
    int operationsOut() const { return static_cast<int>(m_operations.size()); }

private:
    QSet<QString> m_operations;
    bool m_changing = false;
    qint64 m_generation = 0;
};

// Holds one operation token and returns it when it goes out of scope, so every
// path out of an operation (errors and cancellations included) gives it back.
class OperationToken
{
public:
    // Asks the gate for a token; check held() before doing the work.
    explicit OperationToken(SessionGate &gate);
    ~OperationToken();
    OperationToken(OperationToken &&other) noexcept;
    OperationToken &operator=(OperationToken &&other) noexcept;
    OperationToken(const OperationToken &) = delete;
    OperationToken &operator=(const OperationToken &) = delete;

    bool held() const { return m_token.has_value(); }
    explicit operator bool() const { return held(); }
    void release();

private:
    SessionGate *m_gate;
    std::optional<QString> m_token;
};

} // namespace korvel
