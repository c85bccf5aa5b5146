// The pipeline's injection of admitted input: in the order it was admitted,
// and in slices, so that a long text or a burst of dictation (each key
// pauses the queue) never holds up pings, frames and acknowledgements for
// longer than one slice. Runs on "zelvo.pipeline".
#include "app/session/stream_pipeline.h"

#include "core/protocol/overloaded.h"
#include "core/session/grapheme_text.h"

namespace zelvo {

void StreamPipeline::inject(PendingInput input) {
  pendingInput_.push_back(std::move(input));
  // Otherwise earlier input waits, and the slice posted for it takes this
  // in its turn.
  if (slicePosted_ || pendingInput_.size() > 1) {
    return;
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
    return;
  }
  injectPending();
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
  while (!pendingInput_.empty()) {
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
  if (!sink_) {
    if (const auto* space = std::get_if<PendingSpace>(&input)) {
      send(ControlMessage::SpaceResult{space->id, false});
    }
    return true;
  }
  return std::visit(Overloaded{
                        [this](const InputAction& action) {
                          sink_->handle(action);
                          return true;
                        },
                        [this](PendingText& text) {
                          const std::string_view rest = std::string_view(text.text).substr(text.typed);
                          const std::string_view step = GraphemeText::prefix(rest, textStepCharacters);
                          sink_->insertText(std::string(step));
                          text.typed += step.size();
                          return text.typed >= text.text.size();
                        },
                        [this](PendingDeletes& deletes) {
                          sink_->handle(InputAction::Key{KeyCode::deleteKey, true, Modifiers{}});
                          sink_->handle(InputAction::Key{KeyCode::deleteKey, false, Modifiers{}});
                          return --deletes.remaining <= 0;
                        },
                        [this](const PendingSpace& space) {
                          switchSpace(space);
                          return true;
                        },
                    },
                    input);
}

void StreamPipeline::switchSpace(const PendingSpace& space) {
  const bool forwarded = allowed() && sink_ && sink_->switchSpace(space.direction);
  send(ControlMessage::SpaceResult{space.id, forwarded});
  if (forwarded) {
    stats_.inputs += 1;
  }
}

bool StreamPipeline::dropPendingInput() {
  // A Space request is always answered.
  for (const PendingInput& input : pendingInput_) {
    if (const auto* space = std::get_if<PendingSpace>(&input)) {
      send(ControlMessage::SpaceResult{space->id, false});
    }
  }
  const bool dropped = !pendingInput_.empty();
  pendingInput_.clear();
  return dropped;
}

}  // namespace zelvo
