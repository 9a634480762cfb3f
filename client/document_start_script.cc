#include "client/document_start_script.h"

#include "client/pdf_client.h"

extern const char* const kMeasurementHoldJs;
extern const char* const kLazyInstrumentationJs;

namespace {

void AppendLine(std::string& script, const char* part) {
  script += part;
  if (script.empty() || script.back() != '\n') script += '\n';
}

}  // namespace

std::string BuildDocumentStartScript(const PdfClient& client) {
  // The measurement's hold goes first, so that it takes the built-ins it calls, and the
  // observers' own methods, before anything else wraps them.
  std::string script = "const " + client.measurementHoldName + " = ";
  AppendLine(script, kMeasurementHoldJs);
  script += ";\n";
  AppendLine(script, kLazyInstrumentationJs);
  script += "('" + client.lazyChannelName + "');\n";
  script +=
      "window.startConversionWithVantorix = false;\n"
      "window.vantorix = {\n"
      "    start() {\n"
      "        window.startConversionWithVantorix = true;\n"
      "    }\n"
      "};\n"
      "vantorix.version = 'Vantorix for .NET v26.5.0';";
  if (!client.startupScript.empty()) script += "\n" + client.startupScript;
  return script;
}
