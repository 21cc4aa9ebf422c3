// The institutions step of the background pass: companies, schools, banks,
// hospitals, offices, organizations and people that the user's documents
// keep naming, and that the extractor marks to adopt without asking, get a
// folder of their own with their files gathered into it, and the user hears
// of each new folder.
//
// The extractor and the gathering belong to the companies subsystem, which
// installs them with set_institution_sources(); until then the step finds
// nothing. The extraction runs only when a stored file or the company list
// changed since the last run: the same inputs give the same suggestions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app_state.h"
#include "core/company.h"
#include "core/database.h"
#include "core/folder_inventory.h"
#include "core/shell.h"
#include "engine/organize_pass.h"

namespace vantoli {

enum class InstitutionKind { Company, School, Bank, Hospital, Government, Organization, Person };

struct InstitutionSuggestion {
    std::string name;  // as the extractor found it
    InstitutionKind kind = InstitutionKind::Company;
    bool auto_adopt = false;  // to be adopted without asking
    // Shorter forms of the name, met in file names or documents: the company's
    // aliases when it is adopted.
    std::vector<std::string> aliases{};
};

// One institution adopted by this pass.
struct InstitutionFolder {
    std::string name;
    std::filesystem::path folder;
    InstitutionKind kind = InstitutionKind::Company;
    std::uint64_t moved = 0;  // files gathered into the folder

    bool operator==(const InstitutionFolder&) const = default;
};

// What the step needs of the companies subsystem.
struct InstitutionSources {
    // The extractor's suggestions over every stored file text, given the
    // known companies (the dismissed names, vendor names and the user's own
    // names are the extractor's to read), in the extractor's order: every
    // one to adopt, however many, not only as many as a list shows.
    // It takes the state's database lock itself, only while it reads.
    std::function<Result<std::vector<InstitutionSuggestion>>(AppState&, std::span<const Company> companies)> suggest;
    // The folder new company folders go in, from the inventory's folders.
    std::function<std::filesystem::path(const FolderInventory&, const std::filesystem::path& home)>
        company_parent_folder;
    // Moves the company's files into its folder, as an automatic step: never
    // in "Review everything" mode nor while paused, and never a file whose place the user
    // decided (those are offered in Review); auto_applied counts the moves.
    // Called with no lock held; it takes the database lock only to read and
    // write, never across its pass.
    std::function<Result<PassStats>(AppState&, const Settings&, const std::filesystem::path& home,
                                    std::string_view name)>
        gather;
    // Readies the gatherings of one adoption: called once, with every name it
    // adopted, before the first of them gathers, so that what they read of the
    // stored files is read once for all of them, not once a name. Optional;
    // when it fails, each gathering reads for itself.
    std::function<Result<void>(AppState&, const Settings&, const std::filesystem::path& home,
                               std::span<const std::string> names)>
        prepare_gathering;
};
void set_institution_sources(InstitutionSources sources);

// Where a kind's folders go: companies under `company_parent`, the others
// under the user's Documents folder ("Education", "Finance/Banks", "Health",
// "Government", "Organizations", "People"); `name` made safe as a file name.
std::filesystem::path institution_folder(InstitutionKind kind, std::string_view name,
                                         const std::filesystem::path& company_parent,
                                         const std::filesystem::path& documents);

// "Company", "School", "Bank", "Hospital", "Government", "Organization", "Person".
std::string_view institution_label(InstitutionKind kind);

// "New folder for {name}" / "Recognised a bank and moved 3 files into it —
// click to show", revealing the folder; with nothing moved no folder stays,
// so "Recognised {name}" / "A bank — click to see it in People & companies",
// opening that view.
Notice institution_notice(const InstitutionFolder& adopted);

// Adopts the suggestions marked to adopt: a row in table `companies` (auto,
// with its kind) written under the database lock, then, with no lock held,
// the folder's files gathered into
// it, and its empty folders removed. An institution whose row cannot be
// written is left out; one whose gathering fails keeps moved 0; a failure to
// load the lists ends the step with none. `settings` is the pass's copy; the
// pause is read as the step goes (AppState::organizing_paused): paused at its
// start it adopts none, and paused before a gathering it takes back the rows
// of those not gathered yet, so that the first step after resuming adopts them.
std::vector<InstitutionFolder> adopt_institutions(AppState& state, const Settings& settings,
                                                  const std::filesystem::path& home);

// The log line of each adopted institution, its notice when `notify`, and
// "vantoli://updated" when there was at least one.
void announce_institutions(AppState& state, const std::vector<InstitutionFolder>& adopted, bool notify);

}  // namespace vantoli
