/*
 * Implements the gate as a set of outstanding tokens plus a changing flag. beginOperation refuses
 * while a change runs, and beginChange refuses while any token is out or work is active. endChange
 * bumps the generation. OperationToken holds one token and returns it on release, destruction or
 * move-assignment.
 */
#include "SessionGate.h"

#include "foundation/Ids.h"

namespace korvel {

std::optional<QString> SessionGate::beginOperation()
{
    if (m_changing)
        return std::nullopt;
    // Each token is a fresh UUID, so endOperation removes exactly its own entry; ending an unknown
    // or already-ended token does nothing.
    QString token = newUuidText();
    m_operations.insert(token);
    return token;
}

void SessionGate::endOperation(const QString &token)
{
    m_operations.remove(token);
}

bool SessionGate::beginChange(bool hasActiveWork)
{
    if (m_changing || !m_operations.isEmpty() || hasActiveWork)
        return false;
    m_changing = true;
    return true;
}

void SessionGate::endChange()
{
    ++m_generation;
    m_changing = false;
}

// When the gate refuses, m_token stays empty and release() does nothing.
OperationToken::OperationToken(SessionGate &gate) : m_gate(&gate), m_token(gate.beginOperation()) {}

OperationToken::~OperationToken()
{
    release();
}

OperationToken::OperationToken(OperationToken &&other) noexcept
    : m_gate(other.m_gate), m_token(std::move(other.m_token))
{
    // Moving leaves the source optional engaged, so it is reset to stop the source's destructor
    // from ending the same operation again.
    other.m_token.reset();
}

OperationToken &OperationToken::operator=(OperationToken &&other) noexcept
{
    if (this != &other) {
        release();
        m_gate = other.m_gate;
        m_token = std::move(other.m_token);
        other.m_token.reset();
    }
    return *this;
}

void OperationToken::release()
{
    if (m_token) {
        m_gate->endOperation(*m_token);
        m_token.reset();
    }
}

} // namespace korvel
