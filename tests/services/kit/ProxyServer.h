#pragma once

#include "tools/webapi/LocalHttpServer.h"

// The local web API server as the application's HTTP proxy: the code under
// test talks to the test hosts by name, every request reaches this server
// (which sees the full URL and the Host header), and nothing leaves this
// machine. The proxy is dropped again with the server.
class ProxyServer : public vorn::webapi::LocalHttpServer
{
public:
    ~ProxyServer() override;

    // Listens on loopback and becomes the application's proxy.
    bool start();
    // What no script answers gets a 404 that names its path.
    void answerUnscriptedWith404();
};
