// URL parsing: CCmHttpUrl::Init and CCmUri::Parse against libcurl's URL API on the same
// four typical URLs (user information, port, query, fragment, IPv6 host). Each side
// parses a URL and reads host, port and path (and, where the parser has them, query and
// fragment), so every side pays for the strings it hands back.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "cmutil/url/CmHttpUrl.h"
#include "cmutil/url/CmUri.h"

#if CMUTIL_HAVE_CURL
#include <curl/curl.h>
#endif

namespace {

// CCmHttpUrl splits the first two of these differently from the other parsers, by its
// own design: it takes the host up to the first ':' after the scheme, so the URL with
// user information gets host "alice" (and the default port), and the bracketed IPv6 URL
// gets host "[2001" (and the default port); it also leaves query and fragment in the
// path. Its figures therefore time a different split on those two URLs, not the same
// result reached faster. CCmUri splits all four as libcurl does (user information, the
// bare IPv6 host, port, path, query, fragment), so its ratio against libcurl is the
// like-for-like comparison.
const char* const kUrls[4] = {
    "https://alice:s3cret@media.example.com:8443/conf/join?id=42&lang=en#Top",
    "http://[2001:db8::1]:8080/stream/live.m3u8?token=abcdef",
    "wss://gateway.example.org/ws/v2?room=7#chat",
    "http://10.0.0.1/index.html",
};

const CCmString& UrlString(size_t i) {
  static const CCmString s[4] = {kUrls[0], kUrls[1], kUrls[2], kUrls[3]};
  return s[i];
}

void BM_CmHttpUrl_Init(benchmark::State& state) {
  CCmHttpUrl url;
  size_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 4; ++i) {
      bool ok = url.Init(UrlString(i));
      benchmark::DoNotOptimize(ok);
      CCmString host = url.GetHostName();
      CCmString path = url.GetPath();
      unsigned short port = url.GetPort();
      benchmark::DoNotOptimize(host);
      benchmark::DoNotOptimize(path);
      benchmark::DoNotOptimize(port);
      bytes += UrlString(i).size();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CmHttpUrl_Init);

void BM_CmUri_Parse(benchmark::State& state) {
  CCmUri uri;
  size_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 4; ++i) {
      bool ok = uri.Parse(UrlString(i));
      benchmark::DoNotOptimize(ok);
      CCmString host = uri.GetHostName();
      CCmString path = uri.GetPath();
      CCmString query = uri.GetQuery();
      CCmString fragment = uri.GetFragment();
      unsigned short port = uri.GetPort();
      benchmark::DoNotOptimize(host);
      benchmark::DoNotOptimize(path);
      benchmark::DoNotOptimize(query);
      benchmark::DoNotOptimize(fragment);
      benchmark::DoNotOptimize(port);
      bytes += UrlString(i).size();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CmUri_Parse);

#if CMUTIL_HAVE_CURL
// Reads one part; a missing part (no query, no fragment) is not an error here.
void CurlGet(CURLU* h, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(h, part, &value, 0) == CURLUE_OK) {
    benchmark::DoNotOptimize(value);
    curl_free(value);
  }
}

// The same work as BM_CmUri_Parse: parse, then host, port, path, query, fragment.
void BM_Curl_UrlApi(benchmark::State& state) {
  CURLU* h = curl_url();
  size_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 4; ++i) {
      CURLUcode rc = curl_url_set(h, CURLUPART_URL, kUrls[i], CURLU_NON_SUPPORT_SCHEME);
      benchmark::DoNotOptimize(rc);
      CurlGet(h, CURLUPART_HOST);
      CurlGet(h, CURLUPART_PORT);
      CurlGet(h, CURLUPART_PATH);
      CurlGet(h, CURLUPART_QUERY);
      CurlGet(h, CURLUPART_FRAGMENT);
      bytes += UrlString(i).size();
    }
  }
  curl_url_cleanup(h);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Curl_UrlApi);

// The same work as BM_CmHttpUrl_Init: parse, then host, port, path.
void BM_Curl_UrlApi_HostPortPath(benchmark::State& state) {
  CURLU* h = curl_url();
  for (auto _ : state) {
    for (size_t i = 0; i < 4; ++i) {
      CURLUcode rc = curl_url_set(h, CURLUPART_URL, kUrls[i], CURLU_NON_SUPPORT_SCHEME);
      benchmark::DoNotOptimize(rc);
      CurlGet(h, CURLUPART_HOST);
      CurlGet(h, CURLUPART_PORT);
      CurlGet(h, CURLUPART_PATH);
    }
  }
  curl_url_cleanup(h);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_Curl_UrlApi_HostPortPath);
#endif

}  // namespace
