// Reading trusted roots out of a PEM file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvan::client {

// The decoded contents (DER) of every PEM block of type CERTIFICATE that has
// no headers and whose base64 body decodes, in file order. Other blocks,
// malformed blocks and text between blocks are skipped. Whether a block is a
// valid X.509 certificate is checked later, by the TLS library.
std::vector<std::string> certificateBlocks(std::string_view pem);

}  // namespace zelvan::client
