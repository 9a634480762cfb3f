// A page that asks Chromium to load loopback pages speculatively: speculation rules
// that prefetch, prerender and (through a document rule on its link) prefetch again,
// each naming the loopback URL with its own query. The loopback page of the tests is
// /requests/prefetched.html, which sets window.status to "arrived".
#pragma once

#include <string>

namespace vtrx_test {

// The queries of the speculated URLs: "?prefetch", "?prerender" and "?document".
inline std::string SpeculationPage(const std::string& loopbackUrl, const std::string& navigateTo = "") {
  std::string page =
      "<p>speculating page</p><a href='" + loopbackUrl + "?document'>a link</a>"
      "<script type='speculationrules'>{\"prefetch\": [{\"source\": \"list\", \"urls\": [\"" + loopbackUrl +
      "?prefetch\"]}, {\"source\": \"document\", \"where\": {\"selector_matches\": \"a\"}, \"eagerness\": "
      "\"immediate\"}], \"prerender\": [{\"source\": \"list\", \"urls\": [\"" + loopbackUrl + "?prerender\"]}]}"
      "</script>";
  // Soon after its load the page goes to one of them (the query named), which a prefetch
  // would serve.
  if (!navigateTo.empty())
    page += "<script>addEventListener('load', () => setTimeout(() => { location.href = '" + loopbackUrl + "?" +
            navigateTo + "'; }, 200));</script>";
  return page;
}

}  // namespace vtrx_test
