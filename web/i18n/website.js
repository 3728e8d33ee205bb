// The product's website, named in the update error; set when the front end is built.
export const website = import.meta.env?.VITE_WEBSITE || "https://vellomar.app";
