// Filling in the page scripts of capture/scripts/. Each script holds its
// engine-given values in one marked place, a JSON object literal between
// "/*@values*/" and "/*@end*/", so that the file runs on its own with the
// defaults written there. They run in the engine's own world (ScriptWorld::kEngine): what
// they call is Chromium's own, whatever the page replaced, and what they need of the page's
// world they ask of the document-start script.
#pragma once

#include <string>
#include <vector>

// The script with the text between its markers replaced by valuesJson.
std::string FillPageScript(const char* script, const std::string& valuesJson);

// A JavaScript (and JSON) string literal: the text escaped between double quotes.
std::string JsString(const std::string& text);
// An array literal of string literals, in order, joined by "," without spaces.
std::string JsStringArray(const std::vector<std::string>& items);

// A double in the default stream format (up to six significant digits, no
// trailing zeros), whatever locale the host application set.
std::string StreamNumber(double value);

// The reserved prefixes of the links that the page scripts inject: https, a
// host name under the reserved .invalid top-level domain, and the path "/".
extern const char* const kWebElementLinkPrefix;
extern const char* const kBookmarkLinkPrefix;
extern const char* const kContentEndLinkPrefix;
