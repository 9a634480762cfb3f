// URL tests used by the configuration checks and the request filter, and the
// insertion of a base element into an HTML string.
#pragma once

#include <string>

// The first 7 characters, lower-cased, are "file://".
bool StartsWithFileScheme(const std::string& url);
// The scheme before the first "://" is http or https, in any letter case.
bool HasHttpScheme(const std::string& url);
// The host is localhost, 127.0.0.1, ::1 or begins with "127." (user information
// and port ignored). The textual check of a configured URL; requests are
// filtered again on Chromium's canonical URLs.
bool IsLocalhostUrl(const std::string& url);
// Inserts <base href="baseUrl"> right after the first <head ...> start tag, or
// in front of the whole HTML when there is none. An empty base URL changes nothing.
std::string InjectBaseHref(const std::string& html, const std::string& baseUrl);
// The file URL of an absolute local path. Every byte other than letters, digits,
// '/' and "-._~!$&'()*+,=:@" is percent-encoded, so that a space, '#', '?', '%',
// ';' or a non-ASCII name stays part of the path. A path without a leading '/'
// (a drive path "C:/x") gets one.
std::string FileUrlFromPath(const std::string& path);
// Whether both are file URLs of this machine (no host, or "localhost") naming the
// same file with the same query, however each is spelt: escapes decoded, '\' read
// as '/', "." and ".." segments resolved, the fragment ignored. False when either
// is no such URL or its path holds an encoded '/' or NUL, which names no file.
bool SameFileUrl(const std::string& a, const std::string& b);
// The text (a log line, an error message, a URL) with the password of every URL's
// user information replaced by "***"; everything else unchanged. Every log line
// goes through it.
std::string RedactUrlPasswords(const std::string& text);
