#include "store/vdir/query_lists.h"

#include <algorithm>
#include <cerrno>

namespace reminders::vdir {
namespace {

// Adds the list `name` of an account, when it is one, to `lists`.
Outcome addList(const std::string& account, const std::string& accountTitle, int accountDir,
                const std::string& name, std::vector<QueryList>& lists) {
  std::shared_ptr<VdirList> list;
  Fd dir;
  if (Outcome made = makeList(accountDir, account, accountTitle, name,
                              ListEntities::kAssumeReminders, list, dir);
      !made.ok()) {
    return made;
  }
  if (list) lists.push_back({std::move(list), std::move(dir)});
  return Outcome();
}

// Opens an account and reads its title. An account the helper may not reach is skipped
// (`skip`); one it may reach but not list, too, since none of its lists can be named.
Outcome openAccount(int rootDir, const std::string& account, Fd& dir, std::string& title,
                    bool& skip) {
  skip = false;
  Outcome opened = openDirectoryAt(rootDir, account, dir);
  if (!opened.ok()) {
    skip = opened.notThere() || opened.denied();
    return skip ? Outcome() : opened.within("Could not read the account \"" + account + "\"");
  }
  return titleOf(dir.get(), account, title);
}

// Adds the lists `names` of an account, or all of its lists when there are no names; the
// account is opened and its title read once.
Outcome addAccount(int rootDir, const std::string& account, const std::vector<std::string>* names,
                   std::vector<QueryList>& lists) {
  Fd accountDir;
  std::string accountTitle;
  bool skip = false;
  if (Outcome opened = openAccount(rootDir, account, accountDir, accountTitle, skip);
      !opened.ok()) {
    return opened;
  }
  if (skip) return Outcome();
  std::vector<std::string> all;
  if (names == nullptr) {
    if (Outcome listed = directoriesIn(accountDir.get(), HiddenNames::kKeep, all); !listed.ok()) {
      if (listed.denied()) return Outcome();
      return listed.within("Could not read the account \"" + account + "\"");
    }
    names = &all;
  }
  for (const std::string& list : *names) {
    if (Outcome added = addList(account, accountTitle, accountDir.get(), list, lists);
        !added.ok()) {
      return added;
    }
  }
  return Outcome();
}

// The lists a query reads, ordered so that their items' identifiers are: every item of a list
// shares the prefix "ACCOUNT/LIST/", and no such prefix is a prefix of another, so ordering
// the lists by it and the items by name orders all identifiers. To be called on a thread with a
// descriptor table of its own (see ownTableForLists).
Outcome queryLists(int rootDir, const ReminderPredicate& predicate, std::vector<QueryList>& lists) {
  if (predicate.calendars) {
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const auto& c : *predicate.calendars) {
      if (const auto* l = dynamic_cast<const VdirList*>(c.get())) {
        wanted.emplace_back(l->account(), l->list());
      }
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (size_t i = 0; i < wanted.size();) {
      std::vector<std::string> names;
      size_t j = i;
      for (; j < wanted.size() && wanted[j].first == wanted[i].first; ++j) {
        names.push_back(wanted[j].second);
      }
      if (Outcome added = addAccount(rootDir, wanted[i].first, &names, lists); !added.ok()) {
        return added;
      }
      i = j;
    }
  } else {
    std::vector<std::string> accounts;
    if (Outcome listed = directoriesIn(rootDir, HiddenNames::kSkip, accounts); !listed.ok()) {
      return listed.within("Could not read the folder of the local store");
    }
    for (const std::string& account : accounts) {
      if (Outcome added = addAccount(rootDir, account, nullptr, lists); !added.ok()) return added;
    }
  }
  std::sort(lists.begin(), lists.end(), [](const QueryList& a, const QueryList& b) {
    return a.list->id() + "/" < b.list->id() + "/";
  });
  return Outcome();
}

// Every list's directory stays open for the readers. Linux grows a descriptor table that other
// threads share only after waiting out a grace period for them (tens of milliseconds a time on
// a busy machine, at 64, 128, 256... descriptors); a table of the query thread's own grows at
// once. Taken before the query opens anything, so each descriptor it opens is closed in the
// table it was opened in.
void ownTableForLists() { useOwnDescriptorTable(); }

}  // namespace

// The lists of a query below the store's root, with this thread's own descriptor table; none
// when the store has no root or its folder is not there.
Outcome rootQueryLists(const std::optional<std::string>& rootPath,
                       const ReminderPredicate& predicate, std::vector<QueryList>& lists) {
  ownTableForLists();
  // One descriptor per list: a store of more lists than the soft limit (1,024 by default) is
  // read when the hard limit allows it.
  raiseDescriptorLimit();
  if (!rootPath) return Outcome();
  Fd root;
  if (Outcome opened = openRoot(*rootPath, root); !opened.ok()) {
    if (opened.errnoValue() == ENOENT) return Outcome();
    return opened.within("Could not read the folder of the local store");
  }
  return queryLists(root.get(), predicate, lists);
}

}  // namespace reminders::vdir
