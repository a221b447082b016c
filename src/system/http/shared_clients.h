// The process-wide HTTP clients. Two serve the cloud speech-to-text service
// (a pooled one whose connections are opened ahead of use, and an unpooled
// one for the hedge attempt that must not queue behind a stuck connection);
// two serve the requests the web interface hedges itself. Each is built on
// first use, concurrent first uses build it once, and it then lives until the
// process ends. A failed build is not kept, so the next use tries again.
#pragma once

#include <memory>
#include <string>

#include "system/http/http_client.h"
#include "utils/result.h"

namespace lorvo::system::http {

// The PEM bundle trusted instead of the system's root certificates, from
// LORVO_TLS_CA_FILE (read when a client is built); empty when unset.
std::string tls_ca_file_setting();

// The settings of each client.
ClientOptions groq_client_options();
ClientOptions groq_cold_client_options();
ClientOptions hedge_client_options();
ClientOptions hedge_fresh_client_options();

// Failures carry "Failed to build HTTP client", "Failed to build cold HTTP
// client", "Failed to build hedge HTTP client" or "Failed to build fresh
// hedge HTTP client".
Result<std::shared_ptr<HttpClient>> groq_http_client();
Result<std::shared_ptr<HttpClient>> groq_http_client_cold();
Result<std::shared_ptr<HttpClient>> hedge_http_client();
Result<std::shared_ptr<HttpClient>> hedge_http_client_fresh();

}  // namespace lorvo::system::http
