#include "ResolverList.h"

#include "stage.h"

namespace nameserver {
std::optional<std::vector<ListedResolver>> ParseResolverList(std::string_view text,
                                                             std::string& error) {
    std::vector<ListedResolver> resolvers;
    std::optional<ListedResolver> section;
    const auto close = [&] {
        if (section && !section->stamps.empty())
            resolvers.push_back(std::move(*section));
        section.reset();
    };
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string line = stage::TrimControls(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.rfind("## ", 0) == 0) {
            close();
            section.emplace();
            section->name = stage::TrimControls(line.substr(3));
        } else if (line.rfind("# ", 0) == 0) {
            close();  // the list's own heading, not a resolver
        } else if (section && line.rfind("sdns://", 0) == 0) {
            section->stamps.emplace_back(line);
        } else if (section && !line.empty() && section->stamps.empty()) {
            if (!section->description.empty())
                section->description += ' ';
            section->description += line;
        }
    }
    close();
    if (resolvers.empty()) {
        error = "keine Resolverliste (kein Abschnitt mit einem sdns://-Eintrag)";
        return std::nullopt;
    }
    return resolvers;
}

}  // namespace nameserver
