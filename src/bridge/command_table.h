// Every command Korvel takes, from the page, the command file and
// korvelctl, listed once: its name, the members it reads, and what runs it,
// on the main thread at once and on the engine worker as a job.
// handleCommand and runPortCommand look commands up here; korvelctl's verbs
// take their command names and members from here; docs/protocol.md is this
// table in words.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/json_reader.h"
#include "bridge/shell_host.h"
#include "engine/engine.h"
#include "engine/engine_worker.h"

namespace korvel {

// What a command can reach.
struct CommandContext {
  Engine& engine;
  EngineWorker& worker;
  ShellHost& host;
};

enum class MemberKind { Bool, Number, String, Numbers, Value };

struct CommandMember {
  std::string_view key;
  MemberKind kind;
};

struct CommandRow {
  std::u16string_view name = {};
  // Besides "cmd", in the order korvelctl writes them.
  std::span<const CommandMember> members = {};
  // On the main thread, at once; null for a command only the worker runs.
  void (*main)(const CommandContext& context, const json::Value& command, std::int32_t id) = nullptr;
  // Then on the engine worker, as a job, after every command before it;
  // null for a command that ends on the main thread.
  void (*worker)(Engine& engine, const json::Value& command, std::int32_t id) = nullptr;

  // The member of that key; null when the command has none.
  const CommandMember* member(std::string_view key) const;
};

std::span<const CommandRow> commandTable();
// The row of a name, compared exactly; null for a name no command has.
const CommandRow* findCommand(std::u16string_view name);

}  // namespace korvel
