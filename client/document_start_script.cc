#include "client/document_start_script.h"

#include "client/pdf_client.h"

extern const char* const kLazyInstrumentationJs;

std::string BuildDocumentStartScript(const PdfClient& client) {
  std::string script = kLazyInstrumentationJs;
  if (script.empty() || script.back() != '\n') script += '\n';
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
