#pragma once

class HTTPRequestContext;

// A page of the web server: answers one request by setting the context's Buffer, StatusCode and,
// when it wants, Headers. An exception thrown here becomes the 500 page.
class HTTPRequestHandler
{
public:
    virtual ~HTTPRequestHandler() = default;
    virtual void HandleRequest(HTTPRequestContext &context) = 0;
};
