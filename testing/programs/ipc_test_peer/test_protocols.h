/*
 * Builds two message tables on first use and hands them out by reference. An entry pairs a
 * selector with its argument kinds, a one-way flag and, for two-way messages, the result kind.
 * Programs on both ends compile in these tables, so rebuild them together after changing an entry.
 */
#pragma once

// Protocols shared by the connection tests, the benchmark and the peer
// process they start.

#include "platform/ipc/protocol.h"

namespace platform::ipc::testing {

// The static in an inline function is one object per program, built once even if threads race to
// the first call.
inline const Protocol& PeerProtocol() {
  using K = ArgKind;
  // Each colon in a selector takes one kind, in order: "lengthOfData:" has one of each,
  // "pidOfPeer" has neither. Entries flagged true name no result kind, as no reply carries a
  // value.
  static const Protocol protocol("VardeluneTestPeerProtocol",
                                 {
                                     {"echoString:", {K::kString}, false, K::kString},
                                     {"echoUnsigned:", {K::kUInt64}, false, K::kUInt64},
                                     {"echoArgumentsWithString:data:list:dictionary:flag:int32:int64:uint64:double:"
                                      "timeRange:",
                                      {K::kString, K::kData, K::kList, K::kDictionary, K::kBool, K::kInt32, K::kInt64,
                                       K::kUInt64, K::kDouble, K::kTimeRange},
                                      false,
                                      K::kList},
                                     // One-way: the peer looks `signature` up and sends every kind back.
                                     {"sendEveryKindBackToSignature:", {K::kString}, true},
                                     {"recordOnewayValue:", {K::kObject}, true},
                                     {"recordedOnewayValues", {}, false, K::kList},
                                     {"pidOfPeer", {}, false, K::kInt32},
                                     // Two-way and never answered: the peer announces it and waits.
                                     {"hangDuringCall", {}, false, K::kBool},
                                     // Declared but the peer has no handler for it.
                                     {"unimplementedMessage:", {K::kString}, false, K::kBool},
                                     {"consumeOnewayData:", {K::kData}, true},
                                     {"lengthOfData:", {K::kData}, false, K::kUInt64},
                                 });
  return protocol;
}

inline const Protocol& CallbackProtocol() {
  using K = ArgKind;
  // The ten kinds match the long echo message in PeerProtocol, in the same order; extend both
  // together so each direction still covers the same kinds.
  static const Protocol protocol("VardeluneTestCallbackProtocol",
                                 {
                                     {"receiveString:data:list:dictionary:flag:int32:int64:uint64:double:timeRange:",
                                      {K::kString, K::kData, K::kList, K::kDictionary, K::kBool, K::kInt32, K::kInt64,
                                       K::kUInt64, K::kDouble, K::kTimeRange},
                                      true},
                                 });
  return protocol;
}

}  // namespace platform::ipc::testing
