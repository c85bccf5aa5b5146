// The pipeline's backlog: admitted input, and the requests and
// reconfigurations behind it, carried out in the order they came and in
// slices, so that a long text or a burst of dictation (each key pauses the
// queue) never holds up pings, frames and acknowledgements for longer than
// one slice. What the backlog holds is bounded by its bytes; what does not
// fit is refused at once. Runs on "zelvo.pipeline".
#include "app/session/stream_pipeline.h"

#include "core/protocol/diag.h"
#include "core/protocol/overloaded.h"
#include "core/session/grapheme_text.h"

#include <string>
#include <utility>

namespace zelvo {
namespace {

// Application and clipboard requests need control, like input.
bool needsControl(const ControlMessage& message) {
  return std::holds_alternative<ControlMessage::ActivateApp>(message) ||
         std::holds_alternative<ControlMessage::OpenApp>(message) ||
         std::holds_alternative<ControlMessage::Clipboard>(message);
}

// The bytes a waiting request carries beyond its own size.
std::size_t carriedBytes(const ControlMessage& message) {
  return std::visit(Overloaded{
                        [](const ControlMessage::Clipboard& clipboard) {
                          return (clipboard.text ? clipboard.text->size() : 0) +
                                 (clipboard.image ? clipboard.image->size() : 0);
                        },
                        [](const ControlMessage::OpenApp& open) { return open.bundleID.size(); },
                        [](const auto&) { return std::size_t{0}; },
                    },
                    static_cast<const control::ControlMessageCases&>(message));
}

// Letting go of a key or a button is never refused for room while there is
// some: refused, it would leave the key held down.
bool releases(const InputAction& action) {
  return std::visit(Overloaded{
                        [](const InputAction::Key& key) { return !key.down; },
                        [](const InputAction::Button& button) { return !button.down; },
                        [](const InputAction::ReleaseAll&) { return true; },
                        [](const auto&) { return false; },
                    },
                    static_cast<const input_action::Cases&>(action));
}

}  // namespace

bool StreamPipeline::inject(PendingInput input) {
  using Admission = BacklogAdmission;
  // What an item holds: its place in the backlog and the text or data it
  // carries.
  const auto carried = Overloaded{
      [](const PendingText& text) { return text.text.size(); },
      [](const PendingDictation& dictation) { return dictation.update.text.size(); },
      [](const PendingRequest& request) { return carriedBytes(request.message); },
      [](const auto&) { return std::size_t{0}; },
  };
  // The controller's reconfigurations are the host's own; the client's
  // requests and releases may use the reserve.
  const auto claim = Overloaded{
      [](const PendingConfigure&) { return Admission::always; },
      [](const PendingRequest&) { return Admission::reserved; },
      [](const PendingSpace&) { return Admission::reserved; },
      [](const InputAction& action) { return releases(action) ? Admission::reserved : Admission::ordinary; },
      [](const auto&) { return Admission::ordinary; },
  };
  const std::size_t cost = sizeof(PendingInput) + std::visit(carried, input);
  const Admission admission = std::visit(claim, input);
  if (!pendingInput_.push(std::move(input), cost, admission)) {
    backlogRefused();
    return false;
  }
  backlogRefusing_ = false;
  // Otherwise earlier work waits, and the slice posted for it takes this in
  // its turn.
  if (slicePosted_ || pendingInput_.size() > 1) {
    return true;
  }
  // Messages that each inject a little count together until the queue has
  // had a rest; once they have used up a slice, the rest waits for a slice
  // posted behind what has arrived meanwhile.
  const Clock::time_point now = now_();
  if (now - lastInjected_ >= injectionSlice) {
    sliceStart_ = now;
  }
  if (now - sliceStart_ >= injectionSlice) {
    postSlice();
    return true;
  }
  injectPending();
  return true;
}

bool StreamPipeline::backlogFits(std::size_t textBytes) const {
  return pendingInput_.fits(sizeof(PendingInput) + textBytes, BacklogAdmission::ordinary);
}

void StreamPipeline::backlogRefused() {
  stats_.rejectedInputs += 1;
  if (!std::exchange(backlogRefusing_, true)) {
    Diag::log("input backlog full (" + std::to_string(pendingInput_.charged()) +
              " bytes waiting): refusing what does not fit");
  }
}

void StreamPipeline::postSlice() {
  slicePosted_ = true;
  queue_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->slicePosted_ = false;
      self->sliceStart_ = self->now_();
      self->injectPending();
    }
  });
}

void StreamPipeline::injectPending() {
  // All but reconfigurations and the requests that act without control.
  const auto controlled = [](const PendingInput& input) {
    return std::visit(Overloaded{
                          [](const PendingConfigure&) { return false; },
                          [](const PendingRequest& request) { return needsControl(request.message); },
                          [](const auto&) { return true; },
                      },
                      input);
  };
  while (!pendingInput_.empty()) {
    // Control is ending: the input that waits is for that end to drop,
    // once it is handled.
    if (controlled(pendingInput_.front()) && stop_->halted()) {
      return;
    }
    if (injectStep(pendingInput_.front())) {
      pendingInput_.pop_front();
    }
    lastInjected_ = now_();
    if (!pendingInput_.empty() && lastInjected_ - sliceStart_ >= injectionSlice) {
      postSlice();
      return;
    }
  }
}

bool StreamPipeline::injectStep(PendingInput& input) {
  return std::visit(Overloaded{
                        [this](const InputAction& action) {
                          if (sink_) {
                            sink_->handleUntil(action, *stop_);
                            stats_.inputs += 1;
                          }
                          return true;
                        },
                        [this](PendingText& text) {
                          if (!sink_) {
                            return true;
                          }
                          const bool done = typeStep(text);
                          if (done) {
                            stats_.inputs += 1;
                          }
                          return done;
                        },
                        [this](const PendingSpace& space) {
                          switchSpace(space);
                          return true;
                        },
                        [this](PendingDictation& dictation) { return dictationStep(dictation); },
                        [this](const PendingRequest& request) {
                          handleRequest(request.message);
                          return true;
                        },
                        [this](PendingConfigure& configure) {
                          applyConfigure(std::move(configure));
                          return true;
                        },
                    },
                    input);
}

bool StreamPipeline::typeStep(PendingText& text) {
  const std::string_view rest = std::string_view(text.text).substr(text.typed);
  const std::string_view step =
      GraphemeText::leadingCodePoints(GraphemeText::prefix(rest, textStepCharacters), textStepCodePoints);
  std::string joined;
  sink_->insertTextAhead(std::string(step), textAhead(rest.substr(step.size()), joined), *stop_);
  text.typed += step.size();
  return text.typed >= text.text.size();
}

std::string_view StreamPipeline::textAhead(std::string_view rest, std::string& joined) const {
  // An input method sends what it commits as it goes, often a character a
  // message: the texts behind are as much ahead as the rest of this one.
  // Anything else between them (a key, a request, a dictation whose edit is
  // not known yet) ends what is sure to be typed next.
  const auto waitingText = [this](std::size_t index) {
    return index < pendingInput_.size() ? std::get_if<PendingText>(&pendingInput_.at(index)) : nullptr;
  };
  if (rest.size() >= textLookAheadBytes || !waitingText(1)) {
    return rest;
  }
  joined = rest;
  for (std::size_t index = 1; joined.size() < textLookAheadBytes; ++index) {
    const PendingText* next = waitingText(index);
    if (!next) {
      break;
    }
    joined += std::string_view(next->text).substr(0, textLookAheadBytes - joined.size());
  }
  return joined;
}

bool StreamPipeline::dictationStep(PendingDictation& dictation) {
  if (!dictation.composed) {
    // The bookkeeping alone is a step: long transcripts take a while.
    dictation.composed = true;
    std::optional<LiveComposition::Edit> edit = composeDictation(dictation.update);
    if (!edit) {
      return true;
    }
    dictation.deletes = edit->deleteCount;
    dictation.insert.text = std::move(edit->insert);
    return false;
  }
  if (!sink_) {
    return true;
  }
  // Corrections are typed as backspaces.
  if (dictation.deletes > 0) {
    sink_->handleUntil(InputAction::Key{KeyCode::deleteKey, true, Modifiers{}}, *stop_);
    sink_->handleUntil(InputAction::Key{KeyCode::deleteKey, false, Modifiers{}}, *stop_);
    dictation.deletes -= 1;
  } else if (!typeStep(dictation.insert)) {
    return false;
  }
  const bool done = dictation.deletes <= 0 && dictation.insert.typed >= dictation.insert.text.size();
  if (done) {
    stats_.inputs += 1;
  }
  return done;
}

void StreamPipeline::switchSpace(const PendingSpace& space) {
  const bool forwarded = allowed() && sink_ && sink_->switchSpaceUntil(space.direction, *stop_);
  send(ControlMessage::SpaceResult{space.id, forwarded});
  if (forwarded) {
    stats_.inputs += 1;
  }
}

void StreamPipeline::resumeInjection(std::uint64_t handled) {
  if (handled == 0) {
    return;
  }
  stop_->resume(handled);
  if (!pendingInput_.empty() && !slicePosted_) {
    postSlice();
  }
}

bool StreamPipeline::dropPendingInput(Ending ending) {
  bool dropped = false;
  pendingInput_.retain([&](const PendingInput& input) {
    const bool keep = std::visit(Overloaded{
                                     [](const PendingConfigure&) { return true; },
                                     [ending](const PendingRequest& request) {
                                       return ending == Ending::control && !needsControl(request.message);
                                     },
                                     [](const auto&) { return false; },
                                 },
                                 input);
    if (keep) {
      return true;
    }
    // A Space request is always answered.
    if (const auto* space = std::get_if<PendingSpace>(&input)) {
      send(ControlMessage::SpaceResult{space->id, false});
    }
    dropped = dropped || !std::holds_alternative<PendingRequest>(input);
    return false;
  });
  return dropped;
}

}  // namespace zelvo
