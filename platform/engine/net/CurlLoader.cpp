// libcurl loaded when the first transfer needs it, not when the process
// starts: libcurl brings some thirty libraries of its own (TLS, Kerberos,
// LDAP, IDN, ...) whose loading costs milliseconds at every start, also of
// a run that never fetches anything. Built when REELCORE_LAZY_CURL is on
// (CMake; on wherever libcurl is a shared library and dlopen exists).
//
// The library's code calls libcurl's functions as usual; this file defines
// the ones it uses, hidden inside the library (so they bind here and never
// stand in for libcurl in a program that links it as well), each forwarding
// to the real function, looked up once with dlopen/dlsym under a once-flag.
// When libcurl cannot be loaded that is logged once, and every call answers
// libcurl's own failure (null handles, CURLE_FAILED_INIT), which the callers
// already take as a failed transfer.
//
// The variadic setters take one argument whose type libcurl fixes by the
// option's number range (long, object or function pointer, curl_off_t,
// blob): it is read with that type and passed on as it came.
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

#define CURL_DISABLE_TYPECHECK
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

#include "platform/engine/log/Log.h"

#ifndef REELCORE_CURL_LIBRARY
#define REELCORE_CURL_LIBRARY "libcurl.so.4"
#endif

namespace {

struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_global_cleanup) global_cleanup;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

std::once_flag g_once;
// Set once by load(); null until then, and when libcurl could not be loaded.
std::atomic<const CurlApi*> g_api{nullptr};

template <typename F>
bool bind(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(library, name));
    if (*out) return true;
    rc::log("libcurl: %s has no %s", REELCORE_CURL_LIBRARY, name);
    return false;
}

void load() {
    static const char* const names[] = {REELCORE_CURL_LIBRARY, "libcurl.so.4", "libcurl.so"};
    void* library = nullptr;
    for (const char* name : names)
        if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
    if (!library) {
        const char* why = dlerror();
        rc::log("libcurl: cannot load %s (%s); every transfer fails", REELCORE_CURL_LIBRARY,
                why ? why : "no reason given");
        return;
    }
    static CurlApi api;
    bool ok = true;
#define RC_CURL_BIND(field) ok = bind(library, "curl_" #field, &api.field) && ok
    RC_CURL_BIND(global_init);
    RC_CURL_BIND(global_cleanup);
    RC_CURL_BIND(easy_init);
    RC_CURL_BIND(easy_setopt);
    RC_CURL_BIND(easy_getinfo);
    RC_CURL_BIND(easy_perform);
    RC_CURL_BIND(easy_reset);
    RC_CURL_BIND(easy_cleanup);
    RC_CURL_BIND(easy_strerror);
    RC_CURL_BIND(multi_init);
    RC_CURL_BIND(multi_setopt);
    RC_CURL_BIND(multi_add_handle);
    RC_CURL_BIND(multi_remove_handle);
    RC_CURL_BIND(multi_perform);
    RC_CURL_BIND(multi_poll);
    RC_CURL_BIND(multi_wakeup);
    RC_CURL_BIND(multi_info_read);
    RC_CURL_BIND(multi_strerror);
    RC_CURL_BIND(multi_cleanup);
    RC_CURL_BIND(slist_append);
    RC_CURL_BIND(slist_free_all);
#undef RC_CURL_BIND
    if (ok) g_api.store(&api);  // the library stays loaded for the process
}

// libcurl's functions, loading it at the first call; null when it failed.
const CurlApi* curl() {
    std::call_once(g_once, load);
    return g_api.load();
}

// Without loading: null when nothing has needed libcurl yet (clean-ups of
// what was never made).
const CurlApi* curlIfLoaded() { return g_api.load(); }

// The one argument of a variadic setter, read with the type its option's
// number range gives, then passed on.
template <typename Handle, typename Option, typename Result, typename Setter>
Result forwardOption(Setter set, Handle* handle, Option option, va_list args) {
    const long number = static_cast<long>(option);
    if (number >= CURLOPTTYPE_OFF_T && number < CURLOPTTYPE_BLOB)
        return set(handle, option, va_arg(args, curl_off_t));
    if (number < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(args, long));
    return set(handle, option, va_arg(args, void*));
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const CurlApi* api = curl();
    return api ? api->global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
    if (const CurlApi* api = curlIfLoaded()) api->global_cleanup();
}

CURL* curl_easy_init(void) {
    const CurlApi* api = curl();
    return api ? api->easy_init() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const CurlApi* api = curl();
    if (!api) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    const CURLcode result =
        forwardOption<CURL, CURLoption, CURLcode>(api->easy_setopt, handle, option, args);
    va_end(args);
    return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    const CurlApi* api = curl();
    if (!api) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);  // every CURLINFO takes one pointer
    va_end(args);
    return api->easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) {
    const CurlApi* api = curl();
    return api ? api->easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* handle) {
    if (const CurlApi* api = curl()) api->easy_reset(handle);
}

void curl_easy_cleanup(CURL* handle) {
    if (const CurlApi* api = curlIfLoaded()) api->easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
    const CurlApi* api = curl();
    return api ? api->easy_strerror(code) : "libcurl could not be loaded";
}

CURLM* curl_multi_init(void) {
    const CurlApi* api = curl();
    return api ? api->multi_init() : nullptr;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    const CurlApi* api = curl();
    if (!api) return CURLM_INTERNAL_ERROR;
    va_list args;
    va_start(args, option);
    const CURLMcode result =
        forwardOption<CURLM, CURLMoption, CURLMcode>(api->multi_setopt, multi, option, args);
    va_end(args);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    const CurlApi* api = curl();
    return api ? api->multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    const CurlApi* api = curl();
    return api ? api->multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const CurlApi* api = curl();
    return api ? api->multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd* extra, unsigned int count,
                          int timeoutMs, int* ready) {
    const CurlApi* api = curl();
    return api ? api->multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    const CurlApi* api = curl();
    return api ? api->multi_wakeup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    const CurlApi* api = curl();
    return api ? api->multi_info_read(multi, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
    const CurlApi* api = curl();
    return api ? api->multi_strerror(code) : "libcurl could not be loaded";
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const CurlApi* api = curlIfLoaded();
    return api ? api->multi_cleanup(multi) : CURLM_OK;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    const CurlApi* api = curl();
    return api ? api->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    if (const CurlApi* api = curlIfLoaded()) api->slist_free_all(list);
}

}  // extern "C"
