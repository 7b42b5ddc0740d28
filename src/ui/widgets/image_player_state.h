#pragma once
// Whether the full image of a media view is still loading or already shown.

#include "core/provider.h"
#include "core/state_holder.h"

#include <string>

namespace qh::ui {

struct ImagePlayerState {
    enum class Kind { loading, viewing };
    Kind kind = Kind::loading;

    static ImagePlayerState loading() { return {Kind::loading}; }
    static ImagePlayerState viewing() { return {Kind::viewing}; }
    bool isLoading() const { return kind == Kind::loading; }

    bool operator==(const ImagePlayerState&) const = default;
    std::string toString() const
    {
        return kind == Kind::loading ? "ImagePlayerState.loading()" : "ImagePlayerState.viewing()";
    }
};

class ImagePlayerStateHolder final : public core::StateHolder<ImagePlayerState> {
    Q_OBJECT
public:
    ImagePlayerStateHolder() : StateHolder(ImagePlayerState::loading()) {}
    void set(ImagePlayerState state) { setState(state); }
};

// One state per player key, gone when no media view watches it.
inline const core::FamilyProvider<ImagePlayerStateHolder, std::string> imagePlayerStateProvider{
    "imagePlayerStateProvider",
    [](core::Ref&, const std::string&) { return std::make_unique<ImagePlayerStateHolder>(); },
    core::Lifetime::autoDispose};

} // namespace qh::ui
