// Lint rules for the page and its browser tests: TypeScript's own checks, the
// rules of hooks, imports that resolve and never run in a circle, and imports
// that only point down the page's layers.
// Runs offline: every plugin is a devDependency (`npm run lint`).
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import { createTypeScriptImportResolver } from "eslint-import-resolver-typescript";
import { flatConfigs as importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import { configs as tsConfigs } from "typescript-eslint";

// The folders of src/, top first: a folder may import from those below it,
// never from one above (App.tsx and main.tsx sit above them all). The frame
// places the views; views are drawn from shared components; components use
// the page's state (toasts, dialogs, status); state and everything above
// format through the pure rules of lib; and only api talks to the core.
const LAYERS = ["frame", "views", "components", "state", "lib", "api"];

const layerZones = LAYERS.slice(1).map((layer, i) => ({
  target: `./src/${layer}`,
  from: LAYERS.slice(0, i + 1).map((above) => `./src/${above}`),
  message: `${layer}/ sits below ${LAYERS.slice(0, i + 1).join(", ")}: move the shared piece down instead.`,
}));

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tsConfigs.recommended,
  importX.recommended,
  importX.typescript,
  {
    settings: {
      "import-x/resolver-next": [createTypeScriptImportResolver({ project: "./tsconfig.json" })],
    },
    rules: {
      "import-x/no-cycle": "error",
      "import-x/no-unresolved": "error",
      "import-x/no-self-import": "error",
      "import-x/no-useless-path-segments": "error",
      // TypeScript already checks that named imports exist, and this rule
      // cannot see through the packages' export maps.
      "import-x/named": "off",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    ...reactHooks.configs.flat["recommended-latest"],
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    rules: { "react-hooks/exhaustive-deps": "error" },
  },
  {
    // A test may reach whatever it checks, wherever that lives.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}"],
    rules: { "import-x/no-restricted-paths": ["error", { zones: layerZones }] },
  },
  {
    files: ["*.config.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
  {
    // The browser tests run under node, and the callbacks they hand to page.evaluate run in the page.
    files: ["e2e/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
