#pragma once

#include "foundation/Errors.h"

#include <QAbstractSocket>
#include <QNetworkReply>

// Turns the failures of Qt's network layer into TransportError, whose codes
// are the ones the failover rules look at. Each code has one message of our own.
namespace korvel::networkFailures {

TransportError make(TransportError::Code code);
TransportError fromReply(QNetworkReply::NetworkError error);
TransportError fromSocket(QAbstractSocket::SocketError error);

} // namespace korvel::networkFailures
