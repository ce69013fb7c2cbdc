/*
 * Sends a form to the token endpoint and sorts the answer into granted, refused or failed.
 * ExchangeCode and Refresh build the fields and pass them to Call, which has PostForm do the HTTP
 * exchange and ReadTokenResponse read the body. PostForm drives one easy handle through a multi
 * handle in short slices, so that options.wait can run in between and may throw; Transfer then
 * releases what curl holds. A JSON error counts as a refusal whatever the HTTP status, while a
 * granted answer also needs a 2xx status.
 */
#include "oauth/token_endpoint.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace oauth {

namespace {

constexpr long kSliceMs = 15;

struct Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;
    ~Transfer()
    {
        if (added)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }
};

// What Collect needs for one transfer. body points at the caller's result, and tooLarge tells an
// answer over the limit from other write errors.
struct Sink {
    std::string* body;
    std::size_t limit;
    bool tooLarge = false;
};

extern "C" size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // Checked before appending, so the body never exceeds the limit: with a limit of 65536 and
    // 65000 bytes held, a chunk of 1000 is refused whole, while one of 536 still fits.
    if (sink->body->size() + n > sink->limit) {
        sink->tooLarge = true;
        return 0;  // curl ends the transfer with a write error
    }
    sink->body->append(data, n);
    return n;
}

void GlobalInit()
{
    static std::once_flag once;
    // Callers that arrive together wait here until the one initialisation is done, so no handle is
    // created before it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TokenCall Call(const std::string& url, const Fields& fields, const HttpOptions& options)
{
    TokenCall call;
    const HttpResult http = PostForm(url, fields, options);
    if (http.state != HttpResult::State::Answered) {
        call.detail = http.detail;
        return call;
    }
    call.response = ReadTokenResponse(http.body);
    switch (call.response.kind) {
    case TokenResponse::Kind::Granted:
        // Tokens under another status are not accepted: a 500 with a well-formed grant leaves
        // state at Failed with the detail "HTTP status 500", although response is filled in.
        if (http.status / 100 == 2) {
            call.state = TokenCall::State::Granted;
            return call;
        }
        break;
    case TokenResponse::Kind::Error:
        call.state = TokenCall::State::Refused;
        return call;
    case TokenResponse::Kind::Unreadable:
        break;
    }
    call.detail = "HTTP status " + std::to_string(http.status) +
                  (call.response.problem.empty() ? std::string() : ", " + call.response.problem);
    return call;
}

}  // namespace

HttpResult PostForm(const std::string& url, const Fields& fields, const HttpOptions& options)
{
    HttpResult result;
    const std::optional<UrlParts> parts = SplitUrl(url);
    // Decided before any curl handle exists, so a refused URL causes no network traffic. The check
    // of parts also covers the use of parts->host and parts->scheme below.
    if (!parts || !AllowedEndpoint(url)) {
        result.state = HttpResult::State::NotAllowed;
        result.detail = "only https (or http to 127.0.0.1) is allowed for the token endpoint";
        return result;
    }
    const bool loopback = LoopbackHost(parts->host);
    GlobalInit();
    Transfer t;
    t.multi = curl_multi_init();
    t.easy = curl_easy_init();
    if (!t.multi || !t.easy) {
        result.detail = "libcurl could not start";
        return result;
    }
    Sink sink{&result.body, options.maxBytes};
    char error[CURL_ERROR_SIZE] = "";
    const std::string body = FormBody(fields);
    t.headers = curl_slist_append(nullptr, "Accept: application/json");
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Only the scheme that passed the check above is open to curl.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, parts->scheme == "http" ? "http" : "https");
    // A 302 comes back as an answer with that status; the form, which holds a code or refresh
    // token, is not sent on to another address.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, options.timeoutMs);
    // "*" turns the proxy off for every host, including one named in the environment, so a
    // loopback call stays on this machine.
    if (loopback)
        curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "sarakiyo");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    // The size goes first: COPYPOSTFIELDS copies the data when it is set and takes the length from
    // here.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    if (curl_multi_add_handle(t.multi, e) != CURLM_OK) {
        result.detail = "libcurl could not start";
        return result;
    }
    t.added = true;
    // Each round lets curl do what it can without blocking, then sleeps until a socket is ready or
    // the slice ends. options.wait therefore runs at least once unless the transfer ends in the
    // first round.
    for (int running = 1;;) {
        if (curl_multi_perform(t.multi, &running) != CURLM_OK) {
            result.detail = "libcurl failed";
            return result;
        }
        if (!running)
            break;
        curl_multi_poll(t.multi, nullptr, 0, kSliceMs, nullptr);
        if (options.wait)
            options.wait();
    }
    CURLcode code = CURLE_OK;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(t.multi, &left))
        if (m->msg == CURLMSG_DONE)
            code = m->data.result;
    // Looked at before code, because the 0 returned by Collect makes curl report a plain write
    // error that would hide the real reason.
    if (sink.tooLarge) {
        result.state = HttpResult::State::TooLarge;
        result.detail = "the answer is larger than " + std::to_string(options.maxBytes) + " bytes";
        result.body.clear();
        return result;
    }
    // The part of the body received so far is dropped. curl's own text is preferred, and the
    // general one serves when the error buffer stayed empty.
    if (code != CURLE_OK) {
        result.detail = error[0] ? error : curl_easy_strerror(code);
        result.body.clear();
        return result;
    }
    // Any status counts as Answered, a 400 too, since the endpoint's JSON error arrives with such
    // a status and Call has to read it.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
    result.state = HttpResult::State::Answered;
    return result;
}

TokenCall ExchangeCode(const ClientConfig& client, const std::string& code, const std::string& verifier,
                       const std::string& redirectUri, const HttpOptions& options)
{
    // redirect_uri has to be the one sent in the authorization request, and the verifier the one
    // its challenge was made from; otherwise the endpoint refuses the code.
    Fields fields{{"grant_type", "authorization_code"}, {"code", code},           {"redirect_uri", redirectUri},
                  {"client_id", client.clientId},       {"code_verifier", verifier}};
    if (!client.clientSecret.empty())
        fields.emplace_back("client_secret", client.clientSecret);
    return Call(client.endpoints.tokenUrl, fields, options);
}

TokenCall Refresh(const ClientConfig& client, const std::string& refreshToken, const HttpOptions& options)
{
    Fields fields{{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"client_id", client.clientId}};
    if (!client.clientSecret.empty())
        fields.emplace_back("client_secret", client.clientSecret);
    return Call(client.endpoints.tokenUrl, fields, options);
}

}  // namespace oauth
