/*
 * Turns proposal kinds into their stored text and back; reading compares against the writer's own
 * text, so both directions agree.
 */
#include "core/plan.h"

namespace vantoli {

std::string_view proposal_kind_text(ProposalKind kind) {
    switch (kind) {
        case ProposalKind::Organize:
            return "organize";
        case ProposalKind::Cleanup:
            return "cleanup";
        case ProposalKind::Duplicate:
            return "duplicate";
    }
    return "organize";
}

std::optional<ProposalKind> proposal_kind_from_text(std::string_view text) {
    // A kind left out of this list would be written but read back as none.
    for (ProposalKind kind : {ProposalKind::Organize, ProposalKind::Cleanup, ProposalKind::Duplicate}) {
        if (proposal_kind_text(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace vantoli
