#pragma once

namespace zelvo {

// One visitor for std::visit out of several lambdas, one per alternative.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace zelvo
