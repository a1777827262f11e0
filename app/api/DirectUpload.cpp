#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QMimeDatabase>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/api/StorageTransfer.h"
#include "app/api/TrevioAPI.h"
#include "app/platform/FileContents.h"
#include "core/models/Path.h"
#include "core/models/Text.h"
#include "core/models/URL.h"
#include "core/runtime/ThreadPool.h"

namespace trevio {
namespace {

constexpr std::size_t kChecksumBlock = 1 << 20;
constexpr int kStorageAttempts = 3;

Error fileError(int code, const std::string& path) {
  return Error::Other{"NSPOSIXErrorDomain", code,
                      lastPathComponent(path) + ": " + std::generic_category().message(code)};
}

// A file that is no regular file has no system error of its own: EINVAL stands for it.
Error fileError(const FileRefusal& refusal, const std::string& path) {
  return Error::Other{"NSPOSIXErrorDomain", refusal.error != 0 ? refusal.error : EINVAL,
                      lastPathComponent(path) + ": " + refusal.reason};
}

// OpenSSL's MD5 over the file's blocks: the faster of the two at hand for files of gigabytes.
class MD5 {
 public:
  MD5() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) != 1) {
      throw std::runtime_error("MD5 is not available from OpenSSL");
    }
  }
  // OpenSSL keeps state for each thread until the thread ends; the pool's threads outlive any
  // one job, so it goes with the job.
  ~MD5() {
    context_.reset();
    OPENSSL_thread_stop();
  }
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;
  void add(const char* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  QByteArray result() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size));
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

std::string oneDecimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace

bool TrevioAPI::isRetryableURLErrorCode(std::int64_t code) {
  switch (code) {
    case urlErrorCode::networkConnectionLost:
    case urlErrorCode::timedOut:
    case urlErrorCode::cannotConnectToHost:
    case urlErrorCode::cannotFindHost:
    case urlErrorCode::dnsLookupFailed:
    case urlErrorCode::notConnectedToInternet:
      return true;
    default:
      return false;
  }
}

std::optional<double> TrevioAPI::retryDelay(const Error& error, int attempt, int maxAttempts) {
  if (attempt >= maxAttempts) return std::nullopt;
  const auto* urlError = error.as<Error::URLLoading>();
  if (!urlError || !isRetryableURLErrorCode(urlError->code)) return std::nullopt;
  return 0.5 * std::pow(2.0, attempt - 1);
}

std::string TrevioAPI::mimeType(const std::string& path) {
  // The audio types the workstations write, fixed so every machine names them alike; other
  // extensions go to the system's MIME database, by name only.
  static const std::map<std::string, std::string> audio = {
      {"wav", "audio/vnd.wave"}, {"aif", "audio/aiff"},  {"aiff", "audio/aiff"},
      {"mp3", "audio/mpeg"},     {"m4a", "audio/x-m4a"}, {"flac", "audio/flac"},
      {"ogg", "audio/ogg"},      {"caf", "audio/x-caf"},
  };
  const std::string extension = lowercased(pathExtension(path));
  if (extension.empty()) return "application/octet-stream";
  if (auto it = audio.find(extension); it != audio.end()) return it->second;
  const QMimeType type = QMimeDatabase().mimeTypeForFile(
      QString::fromStdString(lastPathComponent(path)), QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return "application/octet-stream";
  return type.name().toStdString();
}

Task<std::string> TrevioAPI::md5Base64Checksum(std::string path) {
  const auto context = co_await currentContext();
  // A cancelled upload stops the hashing too, not just the wait for it.
  co_return co_await runBlocking([path, token = context.token] {
    // The file may have been swapped since it was found ready: a FIFO would hold this worker
    // for good, and quit with it, a device never end.
    FileRefusal refusal;
    const int fd = openRegularFile(path, refusal);
    if (fd < 0) throw fileError(refusal, path);
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    MD5 md5;
    std::vector<char> block(kChecksumBlock);
    for (;;) {
      if (token && token->isCancelled()) throw CancellationError();
      const ssize_t n = ::read(fd, block.data(), block.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw fileError(errno, path);
      }
      if (n == 0) break;
      md5.add(block.data(), static_cast<std::size_t>(n));
    }
    return md5.result().toBase64().toStdString();
  });
}

Task<TrevioAPI::DirectUploadResponse> TrevioAPI::createDirectUpload(std::string path) {
  const std::int64_t byteSize = co_await runBlocking([path] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  });
  const std::string contentType = mimeType(path);
  const std::string checksum = co_await md5Base64Checksum(path);
  const DirectUploadRequest request{{lastPathComponent(path), contentType, byteSize, checksum}};
  co_return co_await postJSON<DirectUploadResponse>(apiURL("/api/v1/direct_uploads"),
                                                    request.encode());
}

Task<> TrevioAPI::putToStorage(std::string path, std::string storageURL,
                               std::vector<std::pair<std::string, std::string>> headers,
                               ProgressCallback onProgress) {
  const auto parsed = URL::parse(storageURL);
  const QUrl url(QString::fromStdString(storageURL), QUrl::StrictMode);
  if (!parsed || !parsed->host() || !url.isValid() ||
      (url.scheme() != "https" && url.scheme() != "http")) {
    throw Error(APIError{-1, "invalid direct upload url"});
  }
  // The fields come from a reply: a line break in one would smuggle in headers of its own.
  std::vector<std::pair<QByteArray, QByteArray>> fields;
  for (const auto& [name, value] : headers) {
    auto unsafe = [](const std::string& text) {
      return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
    };
    if (name.empty() || unsafe(name) || unsafe(value) || name.find(':') != std::string::npos) {
      throw Error(APIError{-1, "invalid direct upload headers"});
    }
    fields.emplace_back(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  for (int attempt = 1;; ++attempt) {
    std::optional<Error> failure;
    try {
      // Exactly the storage's header fields, none of the API's own; a fresh handle on the file
      // for every attempt, the body streaming from disk.
      const Incoming reply =
          co_await putFile(url, fields, path, options_.inactivityTimeout, onProgress);
      if (!reply.status) {
        failure = Error(APIError{-1, "no response"});
      } else if (*reply.status >= 200 && *reply.status <= 299) {
        co_return;
      } else {
        failure = Error(APIError{*reply.status, std::nullopt});
      }
    } catch (const Error& e) {
      failure = e;
    }
    const auto pause = retryDelay(*failure, attempt, kStorageAttempts);
    if (!pause) throw *failure;
    log("putToStorage: attempt " + std::to_string(attempt) + " failed (" +
        failure->localizedDescription() + ") — retrying in " + oneDecimal(*pause) + "s");
    co_await options_.clock->sleep(
        Duration::milliseconds(static_cast<std::int64_t>(std::llround(*pause * 1000))));
    if (onProgress) onProgress(0);
  }
}

}  // namespace trevio
