// The settings screen (branding with its preview, account credentials, the
// update offer) and the promotional slots, against the installed application
// whose maker's services are a local server started here.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { lowContrastTexts, unlabelledControls, unreachedByTab } from "../lib/a11y.mjs";
import { startApp, writeRun } from "../lib/app.mjs";
import { launch, screenshot } from "../lib/browser.mjs";
import { startMaker } from "../lib/maker.mjs";
import { makeMeta, makePages } from "../lib/runs.mjs";

const PROMO = {
  id: "essai-1",
  banner: { text: "Bannière d'essai : audit offert", cta: "En profiter", url: "https://maker.test/offre" },
  card: { title: "Carte d'essai", body: "Texte de la carte.", cta: "Voir", url: "javascript:alert(1)" },
  loader: { tips: ["Astuce d'essai pendant le chargement."] },
  footer: { text: "Pied d'essai", url: "https://maker.test/" },
  report: { title: "Encart du rapport", body: "Corps", cta: "Go", url: "https://maker.test/r" },
};
const UPDATE = {
  version: "99.1.0",
  url: "https://ailleurs.test/SEO-Quandrelix-Setup.exe",
  notes: "Nouveautés de la 99.1.0",
  mandatory: false,
  sha256_sig: "",
};
// A 2 × 2 PNG, red.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==",
  "base64",
);

let app;
let maker;
let b;
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vk-settings-"));

before(async () => {
  maker = await startMaker({ promo: PROMO, update: UPDATE });
  app = await startApp({ config: { branding_url: "", promo_url: maker.url, bo_url: maker.url } });
  const pages = makePages(30, "exemple.test");
  await writeRun(app.dataDir, "exemple.test", "20250314_093000", makeMeta("20250314_093000", "exemple.test", pages), pages);
  // The first read starts the refresh from the maker's site; wait for its content.
  for (let i = 0; i < 100; i += 1) {
    const promo = await (await fetch(`${app.url}/api/promo`)).json();
    if (promo.id === PROMO.id) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  b = await launch();
});

after(async () => {
  await b.close();
  await app.stop();
  await maker.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

async function openSettings(page) {
  await page.goto(`${app.url}/`);
  await page.click("#open-settings");
  await page.locator("#brand-save").waitFor();
  await page.locator('section[aria-labelledby="brand-title"][aria-busy="false"]').waitFor();
}

test("promotions: banner, home card, loader tip and footer, links only when http(s)", async () => {
  const page = b.page;
  await page.goto(`${app.url}/`);
  const banner = page.locator("#promo-banner");
  await banner.locator(".promo-text", { hasText: PROMO.banner.text }).waitFor();
  assert.equal(await banner.getByRole("link", { name: "En profiter" }).getAttribute("href"), PROMO.banner.url);
  assert.equal(await banner.getByRole("link").getAttribute("rel"), "noopener noreferrer");
  const card = page.locator("#promo-card");
  await card.getByRole("heading", { name: "Carte d'essai" }).waitFor();
  assert.equal(await card.locator("a").count(), 0, "a javascript: link is not offered");
  await page.locator("#promo-footer a", { hasText: "Pied d'essai" }).waitFor();
  assert.deepEqual(await lowContrastTexts(page, "#promo-banner"), []);
  assert.deepEqual(await lowContrastTexts(page, "#promo-card"), []);
  await screenshot(page, "promo-home-fr");
  await page.selectOption("#export-lang", "en");
  await banner.getByRole("button", { name: "Hide this message" }).waitFor();
  await screenshot(page, "promo-home-en");
  await page.selectOption("#export-lang", "fr");
  await banner.getByRole("button", { name: "Masquer ce message" }).waitFor();

  // Loading a run shows a tip (the load reply is held back to see it).
  let release;
  const held = new Promise((r) => (release = r));
  const hold = (route) => held.then(() => route.continue());
  await page.route("**/api/load?*", hold);
  await page.getByRole("button", { name: /Ouvrir exemple\.test/ }).click();
  await page.locator("#loader-tip", { hasText: "Astuce d'essai pendant le chargement." }).waitFor();
  release();
  await page.locator("#tab-exports").waitFor();
  await page.unroute("**/api/load?*", hold);

  // Dismissed, the banner stays away for this content.
  await banner.getByRole("button", { name: "Masquer ce message" }).click();
  await banner.waitFor({ state: "detached" });
  // A fresh load of the home screen (the open run has its own address now).
  await page.goto(`${app.url}/`);
  await page.locator("#promo-card").waitFor();
  assert.equal(await page.locator("#promo-banner").count(), 0);
  assert.deepEqual(b.problems, []);
});

test("branding: the preview follows the form, the logo is saved as a data URL", async () => {
  const page = b.page;
  await openSettings(page);
  const band = page.locator("#brand-preview-band");
  // Defaults: gradient from the first to the second colour, the hexagon mark and the application's name.
  assert.match(await band.evaluate((el) => getComputedStyle(el).backgroundImage), /linear-gradient\(to right top, rgb\(43, 111, 230\), rgb\(124, 58, 237\)\)/);
  assert.equal(await page.textContent("#brand-preview-company"), "SEO Quandrelix");

  await page.fill("#brand-company", "Agence Lumière");
  await page.fill("#brand-color1", "#114477");
  assert.match(await band.evaluate((el) => getComputedStyle(el).backgroundImage), /rgb\(17, 68, 119\)/);
  assert.equal(await page.textContent("#brand-preview-company"), "Agence Lumière");
  await page.selectOption("#brand-style", "white");
  await page.fill("#brand-accent", "#abc");
  assert.equal(await band.evaluate((el) => getComputedStyle(el).borderBottomColor), "rgb(170, 187, 204)");
  assert.equal(await page.locator("#brand-preview-company").evaluate((el) => getComputedStyle(el).color), "rgb(170, 187, 204)");
  assert.equal(await page.inputValue("#brand-accent-picker"), "#aabbcc");

  const logo = path.join(tmp, "logo.png");
  fs.writeFileSync(logo, PNG);
  await page.setInputFiles("#brand-logo", logo);
  const img = page.locator("#brand-preview-logo");
  await img.waitFor();
  assert.ok(await img.evaluate((el) => el.complete && el.naturalWidth === 2), "the data-URL logo is drawn under the page's policy");
  assert.equal(await page.locator("#brand-preview-company").count(), 0, "a logo stands alone");

  await page.selectOption("#brand-footer-mode", "custom");
  await page.fill("#brand-footer", "Audit {nom}");
  assert.equal(await page.textContent("#brand-preview-footer span"), "Audit Agence Lumière");
  await page.check("#brand-hide-ads");

  // A bad colour is refused on the form, before anything is saved.
  await page.fill("#brand-color2", "violet");
  await page.click("#brand-save");
  await page.getByRole("alert").filter({ hasText: "Couleur invalide" }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), "brand-color2");
  assert.ok(!fs.existsSync(path.join(app.dataDir, "branding.json")));
  await page.fill("#brand-color2", "#7c3aed");
  await screenshot(page, "settings-branding-fr");
  await page.click("#brand-save");
  await page.getByRole("status").filter({ hasText: "Marque enregistrée." }).waitFor();

  const stored = JSON.parse(fs.readFileSync(path.join(app.dataDir, "branding.json"), "utf8"));
  assert.equal(stored.company, "Agence Lumière");
  assert.equal(stored.color1, "#114477");
  assert.equal(stored.accent, "#abc");
  assert.equal(stored.header_style, "white");
  assert.equal(stored.report_footer, "Audit {nom}");
  assert.equal(stored.hide_ads, true);
  assert.equal(stored.logo, `data:image/png;base64,${PNG.toString("base64")}`);

  // Reopened, the form shows what was saved; removing the logo and the
  // default footer go back into the file.
  await openSettings(page);
  assert.equal(await page.inputValue("#brand-company"), "Agence Lumière");
  assert.equal(await page.inputValue("#brand-style"), "white");
  await page.locator("#brand-preview-logo").waitFor();
  await page.click("#brand-logo-remove");
  await page.selectOption("#brand-footer-mode", "default");
  await page.click("#brand-save");
  await page.getByRole("status").filter({ hasText: "Marque enregistrée." }).waitFor();
  const again = JSON.parse(fs.readFileSync(path.join(app.dataDir, "branding.json"), "utf8"));
  assert.equal(again.logo, "");
  assert.equal(again.report_footer, null);
  assert.deepEqual(b.problems, []);
});

test("account: the credentials are saved and never shown back", async () => {
  const page = b.page;
  await openSettings(page);
  await page.locator("#account-summary", { hasText: "Compte non configuré" }).waitFor();
  await page.click("#account-save");
  await page.getByRole("alert").filter({ hasText: "Saisissez au moins une valeur." }).waitFor();

  const secret = "cle-tres-secrete-0123456789";
  await page.fill("#account-key", secret);
  await page.click("#account-save");
  await page.getByRole("status").filter({ hasText: "Identifiants enregistrés." }).waitFor();
  await page.locator("label[for=account-key]", { hasText: "enregistré(e)" }).waitFor();
  await page.locator("#account-summary", { hasText: "Compte non configuré" }).waitFor();
  await page.fill("#account-device", "poste-1");
  await page.click("#account-save");
  await page.locator("#account-summary", { hasText: "Compte configuré." }).waitFor();

  const view = await (await fetch(`${app.url}/api/account`)).json();
  assert.deepEqual(view, { configured: true, key_set: true, device_id_set: true });
  await openSettings(page);
  await page.locator("#account-summary", { hasText: "Compte configuré." }).waitFor();
  assert.equal(await page.inputValue("#account-key"), "");
  assert.equal(await page.getAttribute("#account-key", "type"), "password");
  assert.ok(!(await page.content()).includes(secret), "the key is nowhere in the page");
  assert.deepEqual(b.problems, []);
});

test("update offer: a newer version is announced and its apply flow reports the refusal", async () => {
  const page = b.page;
  await openSettings(page);
  await page.locator("#update-newer", { hasText: "Nouvelle version disponible : 99.1.0" }).waitFor();
  assert.ok(!(await page.locator("#open-settings .badge").isHidden()));
  await page.locator(".notes", { hasText: UPDATE.notes }).waitFor();
  assert.ok(maker.requests.some((r) => r.path === "/api/update" && /^\?current=/.test(r.query)));
  await page.click("#update-apply");
  const dialog = page.getByRole("dialog", { name: "Installer la mise à jour ?" });
  await dialog.getByRole("button", { name: "Annuler" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.click("#update-apply");
  await dialog.getByRole("button", { name: "Installer la mise à jour" }).click();
  // The installer is on a host that is not the maker's: nothing is downloaded.
  await page.getByRole("alert").filter({ hasText: "La mise à jour n'a pas pu être installée automatiquement" }).waitFor();
  assert.ok(!maker.requests.some((r) => /Setup/.test(r.path)));
  assert.deepEqual(b.problems, []);
});

test("the settings screen in both languages: labels, keyboard, contrast, screenshots", async () => {
  const page = b.page;
  await openSettings(page);
  await page.locator("#update-latest").waitFor();
  for (const lang of ["fr", "en"]) {
    await page.selectOption("#export-lang", lang);
    await page.locator("#brand-title", { hasText: lang === "fr" ? "Marque blanche des rapports" : "White-label reports" }).waitFor();
    await page.locator("#update-latest").waitFor();
    assert.deepEqual(await unlabelledControls(page, ".settings"), []);
    assert.deepEqual(await lowContrastTexts(page, ".settings", { skip: ".preview-area" }), []);
    assert.deepEqual(await lowContrastTexts(page, ".rail"), []);
    assert.deepEqual(await unreachedByTab(page, ".settings"), []);
    await page.locator("#main").evaluate((el) => el.scrollTo(0, 0));
    await screenshot(page, `settings-${lang}`);
    await page.locator("#account-title").evaluate((el) => el.scrollIntoView({ block: "start" }));
    await screenshot(page, `settings-update-${lang}`);
  }
  await page.selectOption("#export-lang", "fr");
  assert.deepEqual(b.problems, []);
});
