// Profile and message-service administration: the profile table, the session's status table,
// the message-service table and the configuration of services.
#pragma once

#include <mapix.h>

#include <memory>
#include <string>

#include "store.h"

namespace mapistub {

// The static table of the store's profiles.
IMAPITable* NewProfileTable(std::shared_ptr<Store> store);
// The static status table of a session: its providers, the address book, the subsystem.
IMAPITable* NewStatusTable(std::shared_ptr<Store> store, const std::string& profile);
// Service administration for the profile's services.
IMsgServiceAdmin* NewServiceAdmin(std::shared_ptr<Store> store, const std::string& profile);

} // namespace mapistub
