// Playback references: an item of an asset, a player of one current item
// and a layer that shows a player. This system never plays media; the
// objects only hold their references, for the utilities that keep them.
#pragma once

#include <memory>
#include <mutex>

#include "platform/media/asset.h"

namespace platform {

class PlayerItem {
 public:
  // nullptr without an asset.
  static std::shared_ptr<PlayerItem> playerItemWithAsset(AssetRef asset) {
    if (!asset) return nullptr;
    return std::shared_ptr<PlayerItem>(new PlayerItem(std::move(asset)));
  }
  const AssetRef& asset() const noexcept { return asset_; }

 private:
  explicit PlayerItem(AssetRef asset) : asset_(std::move(asset)) {}
  AssetRef asset_;
};

class Player {
 public:
  // A player with no current item.
  static std::shared_ptr<Player> player() { return std::make_shared<Player>(); }
  std::shared_ptr<PlayerItem> currentItem() const {
    std::lock_guard lock(mutex_);
    return item_;
  }
  void replaceCurrentItemWithPlayerItem(std::shared_ptr<PlayerItem> item) {
    std::lock_guard lock(mutex_);
    item_ = std::move(item);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<PlayerItem> item_;
};

class PlayerLayer {
 public:
  static std::shared_ptr<PlayerLayer> playerLayerWithPlayer(std::shared_ptr<Player> player) {
    auto layer = std::make_shared<PlayerLayer>();
    layer->player_ = std::move(player);
    return layer;
  }
  const std::shared_ptr<Player>& player() const noexcept { return player_; }

 private:
  std::shared_ptr<Player> player_;
};

}  // namespace platform
