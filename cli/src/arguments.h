// nimbo-batch's command line: the options, the server's URL and the list of names, checked before
// anything goes over the network. Every function here is pure; errors are texts for the user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

// An ftp://, ftpes:// (explicit TLS) or ftps:// (implicit TLS) URL:
// scheme://[user@]host[:port][/folder], user and folder percent-decoded.
struct Url {
  std::string scheme;     // lower case: "ftp", "ftpes" or "ftps"
  std::string user;       // empty when the URL names none
  std::string host;       // as written; an IPv6 address in its brackets
  std::string port;       // digits, or empty for the scheme's own port
  std::string directory;  // the remote folder from the server's root; "/" when the URL has none

  // The server name the batch takes: "host[:port]", or the TLS scheme in front of it.
  std::string serverName() const;
  // The host as ~/.netrc names it: without the brackets of an IPv6 address.
  std::string machine() const;
};

// The URL, or why it cannot be one. A password in it ("ftp://user:secret@host/") is refused with
// `passwordGiven` set, so that the caller can say where a password goes instead.
struct UrlError {
  std::string message;
  bool passwordGiven = false;
};
std::variant<Url, UrlError> parseUrl(std::string_view text);

// "%41" and the like decoded; nothing for a malformed escape or for a NUL, CR or LF it would make.
std::optional<std::string> percentDecode(std::string_view text);

struct Options {
  bool upload = false;
  bool active = false;
  bool help = false;
  bool version = false;
  std::string report;  // empty: no report file of the user's
  std::string url;
  std::string localDirectory;
  std::string names;  // NAME[,NAME...] as given
};

struct UsageError {
  std::string message;
  bool passwordGiven = false;
};
// The arguments after the program's name.
std::variant<Options, UsageError> parseArguments(const std::vector<std::string>& arguments);

// The names of a comma-separated list, blanks around each removed, as the batch splits it; an error
// for an empty name or one the batch would cut.
std::variant<std::vector<std::string>, std::string> splitNames(std::string_view list);

// Where a URL's password, or the value of a --password option, sits in one argument: its offset and
// length, so that it can be wiped from the process's memory (and from its listing in `ps`) at once.
std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(std::string_view argument);

// Overwrites, in the process's own argument memory, every password an argument carries (a URL's, a
// --password option's, or the argument after a bare --password), so that it is gone from the process
// listing at once, before it is refused.
void wipePasswords(int argc, char** argv);

// What the batch keeps of its texts (longer ones it would cut, and a cut password or name would fail
// in ways no one could tell from the outcome). A name is kept whole, as long as the list can carry
// it; a folder with the separator the batch closes it with is kept up to the directory limit.
inline constexpr std::size_t kServerLimit = 39;
inline constexpr std::size_t kUserLimit = 19;
inline constexpr std::size_t kPasswordLimit = 19;
inline constexpr std::size_t kDirectoryLimit = 259;
inline constexpr std::size_t kListLimit = 1024;

}  // namespace cli
