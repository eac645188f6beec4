// libFuzzer target for the HTTP server's request head parser and path
// decoding: any bytes give a request or a status with its reason, never a
// crash; a request taken has a method and an absolute path.
#include "service/httpmessage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView head(reinterpret_cast<const char *>(data), qsizetype(size));
    kx::http::Request request;
    const kx::http::HeadResult result = kx::http::ParseHead(head, request);
    if (result.status != 0) {
        if (result.problem.isEmpty() || result.keepAlive)
            std::abort(); // a refusal says why and ends the connection
        return 0;
    }
    if (request.method.isEmpty() || !request.path.startsWith('/') || result.contentLength < 0)
        std::abort();
    kx::http::PathSegments(request.path);
    return 0;
}
