#pragma once
#include <optional>
#include <vector>

#include "app/core/CloudObject.h"
#include "app/core/SharedAux.h"

namespace fendrel::cli {

class AppSession;

/// After a launch settled, or its time ran out: says on standard error what the run knows of its
/// configuration. Nothing when a configuration host answered. When none did but a cached
/// configuration is in use, a warning that names each host with why it failed and says that the
/// app works offline with the configuration fetched at the cache's date. When no configuration is
/// known at all, an error naming each host with why it failed (a host still asked when the time ran
/// out had "no answer after N seconds"); returns kExitFailure then. Also warns of each catalogue
/// entry the last refresh left out.
std::optional<int> reportConfiguration(const AppSession& session);

/// Warns on standard error of each element of the configuration that makes no catalogue entry,
/// naming it and why.
void warnLeftOutCatalogueEntries(const std::vector<LeftOutCatalogueEntry>& entries);

/// The catalogue as the cached configuration holds it, read without making list elements (which
/// would start downloads). Needs the configuration of AppSession::openReadOnly in place.
struct StoredCatalogue {
  /// A configuration is cached.
  bool known = false;
  /// It has both arrays of the catalogue, so `lists` is the catalogue's whole list of lists.
  bool listed = false;
  /// The filter lists in display order and the apps in display order.
  std::vector<CloudObject> lists;
  std::vector<CloudObject> apps;
  /// The elements that make no entry.
  std::vector<LeftOutCatalogueEntry> leftOut;
};
StoredCatalogue readStoredCatalogue();

}  // namespace fendrel::cli
