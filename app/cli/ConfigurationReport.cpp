#include "app/cli/ConfigurationReport.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/cli/AppSession.h"
#include "app/cli/CommandLine.h"
#include "app/cli/EventLog.h"
#include "app/core/Singleton.h"
#include "platform/foundation/DateFormatting.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Value.h"
#include "platform/cli/ShownText.h"

namespace fendrel::cli {
namespace {

double reportClockSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string seconds(double value) {
  const long whole = value < 1 ? 1 : std::lround(value);
  return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

/// "URL: reason; URL: reason" for every host tried; hosts not tried yet are left out.
std::string describeHosts(const std::vector<tovel::CloudConfigHostStatus>& hosts) {
  std::string text;
  for (const auto& host : hosts) {
    std::string reason;
    if (host.requesting) {
      reason = "no answer after " + seconds(reportClockSeconds() - host.requestStartedAt);
    } else if (host.lastFailure) {
      reason = *host.lastFailure;
      // The platform's sentences end in a full stop, which reads badly before "; ".
      if (reason.ends_with('.')) reason.pop_back();
      // The reason may quote the server's own answer.
      reason = shownReason(reason);
    } else {
      continue;
    }
    text += (text.empty() ? "" : "; ") + shownText(host.url.absoluteString()) + ": " + reason;
  }
  return text;
}

/// Whether every host tried failed for want of a descriptor in this program or the system, which
/// the URL session names by its error (EMFILE, ENFILE), rather than for anything of the host.
bool failedForOpenFilesOnly(const std::vector<tovel::CloudConfigHostStatus>& hosts) {
  bool any = false;
  for (const auto& host : hosts) {
    if (!host.lastFailure) continue;
    if (host.lastFailure->find("(EMFILE)") == std::string::npos &&
        host.lastFailure->find("(ENFILE)") == std::string::npos) {
      return false;
    }
    any = true;
  }
  return any;
}

}  // namespace

void warnLeftOutCatalogueEntries(const std::vector<LeftOutCatalogueEntry>& entries) {
  for (const auto& entry : entries) {
    EventLog::shared().diagnostic(std::string(kProgram) + ": warning: the configuration's catalogue entry " +
                                  entry.where + (entry.name.empty() ? "" : " (" + quotedText(entry.name) + ")") +
                                  " is left out: " + shownText(entry.reason));
  }
}

std::optional<int> reportConfiguration(const AppSession& session) {
  warnLeftOutCatalogueEntries(SharedAux::shared().leftOutCatalogueEntries());
  const auto source = session.configurationSource();
  if (source == tovel::CloudConfigSource::Remote) return std::nullopt;
  const auto hosts = session.configurationHosts();
  const std::string tried = describeHosts(hosts);
  if (source == tovel::CloudConfigSource::Local) {
    if (tried.empty()) return std::nullopt;
    const auto fetched = session.cachedConfigurationDate();
    EventLog::shared().diagnostic(std::string(kProgram) + ": warning: no configuration host answered (" + tried +
                                  "); working offline with the configuration " +
                                  (fetched ? "fetched at " + foundation::iso8601String(*fetched)
                                           : std::string("an earlier run fetched")));
    return std::nullopt;
  }
  if (hosts.empty()) {
    EventLog::shared().diagnostic(std::string(kProgram) +
                                  ": error: no configuration is known and no configuration host is set "
                                  "(FENDREL_CONFIG_BASES names none)");
  } else {
    const char* hostsSet = std::getenv("FENDREL_CONFIG_BASES");
    std::string advice;
    if (failedForOpenFilesOnly(hosts)) {
      // Out of descriptors, the settings file that keeps the configuration fetched before may
      // not have been found or read either (the group's container is found through a file);
      // whether it stands at its place needs no descriptor to learn.
      const std::string group = kAppGroupIdentifier;
      std::error_code ignored;
      const bool settingsKept = std::filesystem::exists(
          foundation::DeviceRoot::path() + "/containers/" + group + "/Library/Preferences/" + group + ".plist", ignored);
      advice = std::string(settingsKept ? " (the settings file that keeps the configuration fetched before could "
                                          "not be read either"
                                        : " (none was fetched before either") +
               ", and no host was asked: raise the limit of open files (`ulimit -n`), or end programs that hold "
               "many, then run it again)";
    } else if (hostsSet && *hostsSet) {
      advice = " (none was fetched before either; check the hosts of FENDREL_CONFIG_BASES)";
    } else {
      advice = " (none was fetched before either; the built-in configuration hosts are placeholders: set "
               "FENDREL_CONFIG_BASES to a host that serves the configuration, such as the one 'fendrel demo-server' "
               "prints)";
    }
    EventLog::shared().diagnostic(std::string(kProgram) + ": error: no configuration is known: " +
                                  (tried.empty() ? std::string("no configuration host was asked yet") : tried) + advice);
  }
  return kExitFailure;
}

StoredCatalogue readStoredCatalogue() {
  StoredCatalogue catalogue;
  auto config = Singleton::shared().cloudConfig();
  auto raw = config->rawConfig();
  if (!raw) return catalogue;
  catalogue.known = true;
  const auto base = config->baseUrl();
  // The refresh takes a catalogue only when both arrays are there; so does this reading.
  const foundation::Array* lists = (*raw)["lists"].array();
  const foundation::Array* apps = (*raw)["apps"].array();
  if (!lists || !apps) return catalogue;
  catalogue.listed = true;
  catalogue.lists = SharedAux::sortedLists(
      SharedAux::cloudObjects(*lists, CloudObject::Kind::List, base, &catalogue.leftOut));
  catalogue.apps =
      SharedAux::sortedApps(SharedAux::cloudObjects(*apps, CloudObject::Kind::App, base, &catalogue.leftOut));
  return catalogue;
}

}  // namespace fendrel::cli
