// The proxy retrieval requests of older applications: which source file a
// proxy is wanted for, the proxy found for it, the source's checksum when
// the requester knows it, and (abridged form) the partial proxy wanted.
// They travel as "packaged requests" (dictionaries with the same keys as the
// records' keyed archives).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/not_found.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

// `checksumTypeForSource` when the requester names no algorithm.
inline constexpr uint64_t kTVQNoChecksumType = static_cast<uint64_t>(platform::kNSNotFound);

class TVQProxyRetrievalRequest : public platform::Archivable {
 public:
  TVQProxyRetrievalRequest() = default;
  ~TVQProxyRetrievalRequest() override = default;
  TVQProxyRetrievalRequest(const TVQProxyRetrievalRequest&) = delete;
  TVQProxyRetrievalRequest& operator=(const TVQProxyRetrievalRequest&) = delete;

  static void registerArchivableClasses();

  // A new request of class T from the defaults, with the packaged keys that
  // are present and of the right kind taken over.
  template <class T = TVQProxyRetrievalRequest>
  static std::shared_ptr<T> proxyRetrievalRequestFromPackagedRequest(const platform::Dictionary& packaged) {
    auto request = std::make_shared<T>();
    request->takePackagedValues(packaged);
    return request;
  }
  virtual platform::Dictionary packagedProxyRetrievalRequest() const;
  // A new instance of the same class with all its properties.
  std::shared_ptr<TVQProxyRetrievalRequest> copy() const;

  std::optional<platform::URL> sourceForProxyURL() const;
  void setSourceForProxyURL(std::optional<platform::URL> url);
  std::optional<platform::URL> proxyFileURL() const;
  void setProxyFileURL(std::optional<platform::URL> url);
  std::optional<std::string> checksumValueForSource() const;
  void setChecksumValueForSource(std::optional<std::string> value);
  uint64_t checksumTypeForSource() const;
  void setChecksumTypeForSource(uint64_t type);
  bool createProxyIfMissing() const;
  void setCreateProxyIfMissing(bool create);

  std::vector<std::string> archiveClassNames() const override { return {"TVQProxyRetrievalRequest", "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  virtual bool initWithCoder(platform::KeyedUnarchiver& coder);
  // Takes over the packaged keys that are present and of the right kind.
  virtual void takePackagedValues(const platform::Dictionary& packaged);

 protected:
  virtual std::shared_ptr<TVQProxyRetrievalRequest> newInstance() const;
  virtual void copyFieldsInto(TVQProxyRetrievalRequest& target) const;
  mutable std::mutex mutex_;

 private:
  std::optional<platform::URL> sourceForProxyURL_;
  std::optional<platform::URL> proxyFileURL_;
  std::optional<std::string> checksumValueForSource_;
  uint64_t checksumTypeForSource_ = kTVQNoChecksumType;
  bool createProxyIfMissing_ = true;
};

class TVQAbridgedProxyRetrievalRequest : public TVQProxyRetrievalRequest {
 public:
  platform::Dictionary packagedProxyRetrievalRequest() const override;

  uint64_t abridgedStartRegion() const;
  void setAbridgedStartRegion(uint64_t start);
  uint64_t durationOfAbridgedProxy() const;
  void setDurationOfAbridgedProxy(uint64_t seconds);
  bool createFullProxy() const;
  void setCreateFullProxy(bool create);

  std::vector<std::string> archiveClassNames() const override {
    return {"TVQAbridgedProxyRetrievalRequest", "TVQProxyRetrievalRequest", "NSObject"};
  }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  void takePackagedValues(const platform::Dictionary& packaged) override;

 protected:
  std::shared_ptr<TVQProxyRetrievalRequest> newInstance() const override;
  void copyFieldsInto(TVQProxyRetrievalRequest& target) const override;

 private:
  uint64_t abridgedStartRegion_ = 0;
  uint64_t durationOfAbridgedProxy_ = 5;
  bool createFullProxy_ = false;
};
