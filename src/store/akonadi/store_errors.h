// The bounds of KDE's store's calls to Akonadi, and what it answers when one fails.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "store/akonadi/akonadi_client.h"
#include "store/types.h"
#include "text/utf.h"

namespace reminders::akonadi {

// The bounds of the calls to Akonadi, those of the desktop store: a query (the items of a list)
// by 15 s, any other call by 10 s; the server's start by what a cold start with a new database
// takes, and an access request, which waits for nothing else, by more.
constexpr std::chrono::milliseconds kQueryBound{15000};
constexpr std::chrono::milliseconds kCallBound{10000};
constexpr std::chrono::milliseconds kStartBound{10000};
constexpr std::chrono::milliseconds kRequestBound{30000};

inline Text text(std::string_view utf8) { return decodeUtf8Lenient(utf8); }

// The seam's error with `message` as its description.
StoreError described(std::string message, bool timedOut = false);

// What a failed call answers. Akonadi's own texts are translated for the desktop's language, so
// the helper says in English what happened and names Akonadi's error code.
StoreError callError(const CallStatus& s);

}  // namespace reminders::akonadi
