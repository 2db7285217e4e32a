#pragma once

#include "model/Account.h"
#include "model/ImageTask.h"

#include <QList>
#include <QString>

#include <optional>

namespace korvel {

// The signed-in account with one page of its online history.
struct ProfileResponse
{
    Account account;
    QList<ImageTask> tasks; // the usable history rows, in the service's order
    // The cursor of the next page; both absent on the last page.
    std::optional<QString> nextTime;
    std::optional<QString> nextID;
};

} // namespace korvel
